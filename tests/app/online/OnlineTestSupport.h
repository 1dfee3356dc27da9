// What the online services' tests share: a file's bytes, the body of a request that the loopback server
// kept, and a program started with an environment of the test's own.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string BodyOf(const std::string& request) {
    const size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// Starts args[0] with the test's environment, less the variables whose "NAME=" starts with one of
// `drop`, plus `add` ("NAME=value"); its standard output goes to `out`. The process id, -1 when it did
// not start.
inline pid_t SpawnProgram(const std::vector<std::string>& args, const std::vector<std::string>& drop,
                          const std::vector<std::string>& add, const std::string& out) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool keep = true;
        for (const auto& d : drop) keep = keep && v.rfind(d, 0) != 0;
        if (keep) env.push_back(v);
    }
    env.insert(env.end(), add.begin(), add.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}
