/*
 * Hands out one shared block, held as a function-local static.
 */
#include "WorkingEnvBlock.h"

WorkingEnvBlock& GetWorkingEnvBlock() {
    static WorkingEnvBlock block;
    return block;
}
