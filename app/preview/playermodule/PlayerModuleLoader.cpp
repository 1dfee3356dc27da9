#include "app/preview/playermodule/PlayerModuleApi.h"
#include "common/ProgramModule.h"

namespace playermodule {

const Api* LoadPlayerModule() {
    static const Api* const api = [] {
        auto get =
            reinterpret_cast<const Api* (*)()>(ProgramModuleSymbol(kPlayerModuleFile, kPlayerModuleSymbol));
        return get ? get() : nullptr;
    }();
    return api;
}

}  // namespace playermodule
