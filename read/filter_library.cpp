/*
 * Loads the filter's shared library and has its VwGetRtns export fill the routine table that every
 * later call goes through. A FilterInstance pairs the two records made by that table and hands
 * them back to it on destruction. It keeps only a reference to its library, so the library must
 * outlive it.
 */
#include "read/filter_library.h"

#include <dlfcn.h>

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string* error, bool keepLoaded) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
    if (module == nullptr) {
        if (error != nullptr) *error = dlerror();
        return nullptr;
    }
    auto getRtns = reinterpret_cast<VwGetRtnsFn>(dlsym(module, "VwGetRtns"));
    if (getRtns == nullptr) {
        if (error != nullptr) *error = path + ": no VwGetRtns";
        dlclose(module);
        return nullptr;
    }
    // Zeroed first, so a slot the filter leaves alone reads as null.
    VwRtnTable table{};
    getRtns(&table, kHostVersion);
    return std::make_unique<FilterLibrary>(module, table);
}

FilterLibrary::~FilterLibrary() { dlclose(module_); }

void* FilterLibrary::symbol(const char* name) const { return dlsym(module_, name); }

std::unique_ptr<FilterInstance> FilterInstance::Create(const FilterLibrary& library, void* hostValue) {
    TgaProc* proc = library.allocProc()();
    if (proc == nullptr) return nullptr;
    FilterLocal* local = nullptr;
    library.localUp()(hostValue, &local, proc);
    return std::make_unique<FilterInstance>(library, proc, local);
}

FilterInstance::~FilterInstance() {
    library_.streamClose()(nullptr, proc_);
    void* hostValue = nullptr;
    library_.localDown()(local_, &hostValue);
    library_.freeProc()(proc_);
}
