/*
 * Loads libcurl at run time and fills a table of function pointers that callers use in place of
 * linked functions. The work is done once, in the initialiser of a static local: threads that
 * arrive together wait for it, and its result, null included, is kept for all later calls.
 */
#include "Libcurl.h"

#include <dlfcn.h>

#include <type_traits>

const Libcurl* LoadLibcurl() {
    static const Libcurl* const api = []() -> const Libcurl* {
        // Static because the returned pointer outlives the lambda.
        static Libcurl curl;
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library) return nullptr;
        bool all = true;
        // The pointer type comes from the table's field, so a new function needs a field in
        // Libcurl and a bind line here. A missing symbol yields null and clears all, which also
        // keeps global_init from being called through a null pointer below.
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            all = all && fn;
        };
        bind(curl.global_init, "curl_global_init");
        bind(curl.easy_init, "curl_easy_init");
        bind(curl.easy_reset, "curl_easy_reset");
        bind(curl.easy_cleanup, "curl_easy_cleanup");
        bind(curl.easy_setopt, "curl_easy_setopt");
        bind(curl.easy_getinfo, "curl_easy_getinfo");
        bind(curl.easy_strerror, "curl_easy_strerror");
        bind(curl.slist_append, "curl_slist_append");
        bind(curl.slist_free_all, "curl_slist_free_all");
        bind(curl.multi_init, "curl_multi_init");
        bind(curl.multi_add_handle, "curl_multi_add_handle");
        bind(curl.multi_remove_handle, "curl_multi_remove_handle");
        bind(curl.multi_perform, "curl_multi_perform");
        bind(curl.multi_info_read, "curl_multi_info_read");
        bind(curl.multi_poll, "curl_multi_poll");
        bind(curl.multi_wakeup, "curl_multi_wakeup");
        bind(curl.multi_cleanup, "curl_multi_cleanup");
        // The library stays loaded for the process's life.
        if (!all || curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &curl;
    }();
    return api;
}
