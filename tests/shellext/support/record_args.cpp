// A stand-in for the program in the menu entries' tests: it writes down how it was started (its
// arguments byte for byte, its process and session, its working folder, its open descriptors) into
// the file that CORVANE_STANDIN_RECORD names, and ends. The record appears whole (written aside, then
// renamed) so that a test never reads half of it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Field(std::string& out, const std::string& value) {
    out += value;
    out += '\0';
}

std::string OpenDescriptors() {
    std::string fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == dirfd(dir)) continue;
        if (!fds.empty()) fds += ',';
        fds += entry->d_name;
    }
    closedir(dir);
    return fds;
}

}  // namespace

int main(int argc, char** argv) {
    const char* target = std::getenv("CORVANE_STANDIN_RECORD");
    if (!target) return 2;
    std::string record;
    Field(record, std::to_string(getpid()));
    Field(record, std::to_string(getsid(0)));
    char cwd[4096];
    Field(record, getcwd(cwd, sizeof(cwd)) ? cwd : "");
    Field(record, OpenDescriptors());
    for (int i = 1; i < argc; ++i) Field(record, argv[i]);
    const std::string aside = std::string(target) + ".part";
    FILE* f = std::fopen(aside.c_str(), "wb");
    if (!f) return 3;
    std::fwrite(record.data(), 1, record.size(), f);
    std::fclose(f);
    return std::rename(aside.c_str(), target) == 0 ? 0 : 4;
}
