/*
 * Gets the player's Api from ProgramModuleTable by module file and exported symbol.
 */
#include "app/preview/playermodule/PlayerModuleApi.h"
#include "common/ProgramModule.h"

namespace playermodule {

const Api* LoadPlayerModule() {
    return ProgramModuleTable<Api>(kPlayerModuleFile, kPlayerModuleSymbol);
}

}  // namespace playermodule
