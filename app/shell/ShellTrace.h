// A record of what start-up, shut-down and the main window did, in order: tests read it back, and with
// CORVANE_TRACE naming a file every line is appended there too, so that a test can follow a real
// process of the program from outside.
#pragma once

#include <string>
#include <vector>

void ShellTrace(const std::string& step);
std::vector<std::string> ShellTraceLines();
void ShellTraceClear();
