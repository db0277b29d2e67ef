// The filter as a host sees it: loaded at run time, reached through the
// routine table it fills.
#pragma once

#include <memory>
#include <string>

#include "host/routine_table.h"

// The host version we announce: every slot of the table.
constexpr uint16_t kHostVersion = kVwVersionAllSlots;

class FilterLibrary {
public:
    // Answers null when the library cannot be loaded; `error` then says why.
    // With `keepLoaded` the library stays mapped after the last one is
    // destroyed, so that loading it again costs nothing.
    static std::unique_ptr<FilterLibrary> Load(const std::string& path, std::string* error, bool keepLoaded = false);
    FilterLibrary(const FilterLibrary&) = delete;
    FilterLibrary& operator=(const FilterLibrary&) = delete;
    ~FilterLibrary();

    // An exported name, for what the table does not carry.
    void* symbol(const char* name) const;
    const VwRtnTable& table() const { return table_; }

    template <typename Fn>
    Fn slot(VwRtnSlot index) const {
        return reinterpret_cast<Fn>(table_.slot[index]);
    }

    VwStreamOpenFn streamOpen() const { return slot<VwStreamOpenFn>(kSlotStreamOpen); }
    VwStreamSectionFn streamSection() const { return slot<VwStreamSectionFn>(kSlotStreamSection); }
    VwStreamReadFn streamRead() const { return slot<VwStreamReadFn>(kSlotStreamRead); }
    VwStreamTellFn streamTell() const { return slot<VwStreamTellFn>(kSlotStreamTell); }
    VwStreamSeekFn streamSeek() const { return slot<VwStreamSeekFn>(kSlotStreamSeek); }
    VwGetInfoFn getInfo() const { return slot<VwGetInfoFn>(kSlotGetInfo); }
    VwGetDataFn getData() const { return slot<VwGetDataFn>(kSlotGetData); }
    VwSetDataFn setData() const { return slot<VwSetDataFn>(kSlotSetData); }
    VwLocalUpFn localUp() const { return slot<VwLocalUpFn>(kSlotLocalUp); }
    VwLocalDownFn localDown() const { return slot<VwLocalDownFn>(kSlotLocalDown); }
    VwAllocProcFn allocProc() const { return slot<VwAllocProcFn>(kSlotAllocProc); }
    VwFreeProcFn freeProc() const { return slot<VwFreeProcFn>(kSlotFreeProc); }
    VwSetUserFn setUser() const { return slot<VwSetUserFn>(kSlotSetUser); }
    VwSetSoRtnFn setSoRtn() const { return slot<VwSetSoRtnFn>(kSlotSetSoRtn); }
    VwStreamCloseFn streamClose() const { return slot<VwStreamCloseFn>(kSlotStreamClose); }

    FilterLibrary(void* module, const VwRtnTable& table) : module_(module), table_(table) {}

private:
    void* module_;
    VwRtnTable table_;
};

// One instance record with its local record, released in the host's order:
// close, local down, free.
class FilterInstance {
public:
    // Answers null when the filter could not make a record.
    static std::unique_ptr<FilterInstance> Create(const FilterLibrary& library, void* hostValue = nullptr);
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;
    ~FilterInstance();

    TgaProc* proc() const { return proc_; }
    FilterLocal* local() const { return local_; }
    const FilterLibrary& library() const { return library_; }

    template <typename Fn>
    void install(uint16_t rtnId, Fn routine) {
        library_.setSoRtn()(rtnId, reinterpret_cast<SoRoutine>(routine), proc_);
    }

    FilterInstance(const FilterLibrary& library, TgaProc* proc, FilterLocal* local)
        : library_(library), proc_(proc), local_(local) {}

private:
    const FilterLibrary& library_;
    TgaProc* proc_;
    FilterLocal* local_;
};
