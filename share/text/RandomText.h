#pragma once
// Random numbers and texts from the system's random source.

#include <cstdint>
#include <string>

// A value below n (n of 0 is taken as 1). reseed is accepted for the callers' sake and changes nothing.
uint32_t RandomBelow(uint32_t n, bool reseed);
// count characters, each an upper-case letter, a lower-case letter or a digit.
std::wstring RandomAlnumW(uint32_t count);
std::string RandomAlnumA32();
// Uniform from 10 to 100 inclusive.
int RandomInt10To100();
