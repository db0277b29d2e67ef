// What the built file promises the loader and the host: its soname, run
// path, needed libraries and exported names, and the bytes of its exported
// data. Read with readelf from the file itself, and through dlsym.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/frame_support.h"

namespace {

const std::string kFilterPath = TGA_FILTER_PATH;

// The filter's own routines; with TgaId and version all it may export.
const std::set<std::string> kRoutines = {
    "VwGetRtns",     "VwAllocProc",     "VwFreeProc",       "VwSetUser",        "VwGetInfo",
    "VwStreamReadRecord", "VwDoSpecial", "VwGetSectionData", "VwSetSectionData", "VwLocalUp",
    "VwLocalDown",   "VwSetSoRtn",      "SODummy",          "VwStreamTell",     "VwStreamSeek",
    "VwGetData",     "VwSetData",       "VwStreamOpen",     "VwStreamClose",    "VwStreamSection",
    "VwStreamRead",
};

// stdout of a command, and whether it ran to a zero exit status.
struct CommandOutput {
    std::string text;
    bool ok = false;
};

CommandOutput Run(const std::string& command) {
    CommandOutput out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> chunk;
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.text.append(chunk.data(), n);
    out.ok = pclose(pipe) == 0;
    return out;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The lines of a command's output that match `row`, as pairs of its first two groups.
std::multimap<std::string, std::string> MatchedPairs(const std::string& command, const std::regex& row) {
    const CommandOutput out = Run(command);
    EXPECT_TRUE(out.ok) << command;
    std::multimap<std::string, std::string> pairs;
    std::istringstream lines(out.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, row)) pairs.emplace(match[1], match[2]);
    }
    return pairs;
}

// The dynamic section as (tag, value) pairs, for the tags whose value
// readelf shows in brackets: NEEDED, SONAME, RPATH, RUNPATH.
std::multimap<std::string, std::string> DynamicEntries(const std::string& path) {
    return MatchedPairs("readelf -dW " + Quoted(path), std::regex(R"(^\s*0x[0-9a-f]+\s+\((\w+)\)\s+[^\[]*\[(.*)\]\s*$)"));
}

std::vector<std::string> ValuesOf(const std::multimap<std::string, std::string>& entries, const std::string& tag) {
    std::vector<std::string> values;
    const auto [begin, end] = entries.equal_range(tag);
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    return values;
}

struct DynamicSymbol {
    unsigned long long size = 0;
    std::string type, bind, section;
};

// The dynamic symbol table by name.
std::multimap<std::string, DynamicSymbol> DynamicSymbols(const std::string& path) {
    const CommandOutput out = Run("readelf --dyn-syms -W " + Quoted(path));
    EXPECT_TRUE(out.ok) << "readelf --dyn-syms -W " << path;
    std::multimap<std::string, DynamicSymbol> symbols;
    // "    13: 0000000000001310    68 FUNC    GLOBAL DEFAULT   12 VwLocalDown"
    const std::regex row(R"(^\s*\d+:\s+[0-9a-f]+\s+(\S+)\s+(\w+)\s+(\w+)\s+\w+\s+(\w+)\s+(\S+).*$)");
    std::istringstream lines(out.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, match, row)) continue;
        DynamicSymbol symbol;
        symbol.size = std::stoull(match[1], nullptr, 0);
        symbol.type = match[2];
        symbol.bind = match[3];
        symbol.section = match[4];
        symbols.emplace(match[5], symbol);
    }
    return symbols;
}

#if defined(TGA_SANITIZER_RUNTIMES)
// A sanitizer build adds its runtimes to what the filter needs: g++'s, or
// clang's shared one.
bool IsSanitizerRuntime(const std::string& library) {
    return std::regex_match(library, std::regex(R"(lib(a|ub|t)san\.so\.\d+|libclang_rt\.\w+-x86_64\.so)"));
}
#endif

// The permissions of the mapping that holds `address`, from /proc/self/maps.
std::string MappingPermissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t begin = 0, end = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && at >= begin && at < end) return perms;
    }
    return "";
}

}  // namespace

TEST(ElfContract, SonameRunPathAndNeededLibraries) {
    const auto entries = DynamicEntries(kFilterPath);
    EXPECT_EQ(ValuesOf(entries, "SONAME"), std::vector<std::string>{"duzod_uvi.so"});
    EXPECT_EQ(ValuesOf(entries, "RUNPATH"), std::vector<std::string>{"$ORIGIN"});
    EXPECT_TRUE(ValuesOf(entries, "RPATH").empty()) << "an RPATH would outrank LD_LIBRARY_PATH";

    std::multiset<std::string> needed;
    for (const std::string& library : ValuesOf(entries, "NEEDED")) {
#if defined(TGA_SANITIZER_RUNTIMES)
        if (IsSanitizerRuntime(library)) continue;
#endif
        needed.insert(library);
    }
    const std::multiset<std::string> expected = {"libqd_ut.so", "reriz_ozod.so", "libpthread.so.0", "libc.so.6"};
    EXPECT_EQ(needed, expected);
}

TEST(ElfContract, ExportsExactlyItsRoutinesAndTwoDataObjects) {
    const auto symbols = DynamicSymbols(kFilterPath);
    ASSERT_FALSE(symbols.empty());

    std::set<std::string> defined;
    for (const auto& [name, symbol] : symbols) {
        if (symbol.section == "UND") continue;
        if (symbol.bind != "GLOBAL" && symbol.bind != "WEAK" && symbol.bind != "UNIQUE") continue;
        EXPECT_TRUE(defined.insert(name).second) << name << " defined twice";
        if (kRoutines.count(name) != 0) {
            EXPECT_EQ(symbol.type, "FUNC") << name;
        }
    }
    std::set<std::string> expected = kRoutines;
    expected.insert({"TgaId", "version"});
    EXPECT_EQ(defined, expected);

    struct DataObject {
        const char* name;
        unsigned long long size;
    };
    for (const DataObject& data : {DataObject{"TgaId", 36}, DataObject{"version", 8}}) {
        SCOPED_TRACE(data.name);
        const auto found = symbols.find(data.name);
        ASSERT_NE(found, symbols.end());
        EXPECT_EQ(found->second.type, "OBJECT");
#if defined(TGA_SANITIZER_RUNTIMES) && defined(__clang__)
        // clang's AddressSanitizer counts the guard zone after a global in its size.
        EXPECT_GE(found->second.size, data.size);
#else
        EXPECT_EQ(found->second.size, data.size);
#endif
    }
}

TEST(ElfContract, NeedsNoThreadRoutineAndNoCppRuntime) {
    const auto symbols = DynamicSymbols(kFilterPath);
    const auto alloc = symbols.find("SYSNativeAlloc");
    ASSERT_NE(alloc, symbols.end());
    EXPECT_EQ(alloc->second.section, "UND") << "the host's memory service belongs to the host";
    for (const auto& [name, symbol] : symbols) {
        if (symbol.section != "UND") continue;
        EXPECT_NE(name.rfind("pthread_", 0), 0u) << name;
        EXPECT_NE(name.rfind("_Z", 0), 0u) << name << ": a C++ runtime routine";
        EXPECT_NE(name.rfind("__gxx_personality", 0), 0u) << name;
        // __cxa_finalize comes with every shared object's start-up code.
        if (name.rfind("__cxa_", 0) == 0) {
            EXPECT_EQ(name.substr(0, 14), "__cxa_finalize") << name;
        }
    }
}

TEST(ElfContract, StandInsBesideTheFilterCarryTheirOwnSonames) {
    const std::filesystem::path folder = std::filesystem::path(kFilterPath).parent_path();
    for (const char* soname : {"libqd_ut.so", "reriz_ozod.so"}) {
        SCOPED_TRACE(soname);
        const std::filesystem::path file = folder / soname;
        ASSERT_TRUE(std::filesystem::exists(file)) << "$ORIGIN would not find it";
        EXPECT_EQ(ValuesOf(DynamicEntries(file), "SONAME"), std::vector<std::string>{soname});
    }
}

TEST(ElfContract, TgaIdHoldsTheFileIdentifierKindAndName) {
    const auto* id = static_cast<const uint8_t*>(Filter().symbol("TgaId"));
    ASSERT_NE(id, nullptr);
    std::array<uint8_t, 36> expected{};
    expected[0] = 0xE8;  // 1512
    expected[1] = 0x05;
    expected[2] = 4;
    memcpy(&expected[3], "Truevision TARGA", 16);
    EXPECT_EQ((std::vector<uint8_t>{id, id + 36}), (std::vector<uint8_t>{expected.begin(), expected.end()}));
}

TEST(ElfContract, VersionPointsAtAnEmptyStringFollowedByTheMarker) {
    const auto* version = static_cast<const char* const*>(Filter().symbol("version"));
    ASSERT_NE(version, nullptr);
    ASSERT_NE(*version, nullptr);
    const std::string marker = std::string(1, '\0') + "ZEK_VER=8.5.4.9.1901010828" + std::string(1, '\0');
    ASSERT_EQ(marker.size(), 28u);
    EXPECT_EQ(std::string(*version, 28), marker);
}

TEST(ElfContract, ExportedDataIsReadOnlyOnceLoaded) {
    const void* id = Filter().symbol("TgaId");
    const auto* version = static_cast<const char* const*>(Filter().symbol("version"));
    ASSERT_NE(id, nullptr);
    ASSERT_NE(version, nullptr);
    for (const auto& [what, address] : {std::pair<const char*, const void*>{"TgaId", id},
                                        {"version", version},
                                        {"the marker", *version}}) {
        SCOPED_TRACE(what);
        const std::string perms = MappingPermissions(address);
        ASSERT_EQ(perms.size(), 4u) << "not in any mapping";
        EXPECT_EQ(perms[1], '-') << "writable: " << perms;
    }
}

namespace {

// Program headers by type: "GNU_STACK" -> its flags ("RW"), from readelf -lW:
// "  GNU_STACK  0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0x10"
std::multimap<std::string, std::string> ProgramHeaders(const std::string& path) {
    return MatchedPairs("readelf -lW " + Quoted(path),
                        std::regex(R"(^\s*(\w+)(?:\s+0x[0-9a-f]+){5}\s+([RWE ]+?)\s+0x[0-9a-f]+\s*$)"));
}

}  // namespace

TEST(ElfContract, HardenedWithFullRelroAndANonExecutableStack) {
    const auto dynamic = ::Run("readelf -dW " + Quoted(kFilterPath));
    ASSERT_TRUE(dynamic.ok);
    EXPECT_TRUE(std::regex_search(dynamic.text, std::regex(R"(\(FLAGS\)\s+BIND_NOW)"))) << "no BIND_NOW";
    EXPECT_TRUE(std::regex_search(dynamic.text, std::regex(R"(\(FLAGS_1\)\s+Flags:.*\bNOW\b)"))) << "no NOW flag";

    const auto headers = ProgramHeaders(kFilterPath);
    EXPECT_EQ(headers.count("GNU_RELRO"), 1u) << "no RELRO segment";
    const auto stack = headers.find("GNU_STACK");
    ASSERT_NE(stack, headers.end()) << "without GNU_STACK the loader makes the stack executable";
    EXPECT_EQ(stack->second.find('E'), std::string::npos) << "executable stack: " << stack->second;
}

TEST(ElfContract, StackProtectorAndFortifiedCopiesNeedNothingBeyondLibc) {
    // The C library routines the filter may call; hardening may add the
    // stack protector's failure routine and fortified forms of the copies.
    const std::set<std::string> allowed = {"malloc", "free", "memcpy", "memmove", "memset", "strcpy",
                                           "__stack_chk_fail", "__memcpy_chk", "__memmove_chk",
                                           "__memset_chk", "__strcpy_chk", "__cxa_finalize"};
    std::set<std::string> used;
    for (const auto& [name, symbol] : DynamicSymbols(kFilterPath)) {
        if (symbol.section != "UND" || (symbol.bind != "GLOBAL" && symbol.bind != "WEAK")) continue;
        const std::string base = name.substr(0, name.find('@'));
        if (base.rfind("SYSNative", 0) == 0 || base.rfind("UT", 0) == 0 || base.rfind("_ITM_", 0) == 0 ||
            base == "__gmon_start__") {
            continue;
        }
#if defined(TGA_SANITIZER_RUNTIMES)
        if (base.rfind("__asan", 0) == 0 || base.rfind("__ubsan", 0) == 0 || base.rfind("__tsan", 0) == 0 ||
            base.rfind("__sanitizer", 0) == 0) {
            continue;
        }
#endif
        used.insert(base);
        EXPECT_EQ(allowed.count(base), 1u) << base;
    }
    // Records on the stack (the option value) are guarded.
    EXPECT_EQ(used.count("__stack_chk_fail"), 1u) << "built without the stack protector";
}

#if TGA_HARDENED_CET && defined(__x86_64__)
TEST(ElfContract, EntryPointsAreIndirectBranchTargets) {
    // Every routine the host calls through a pointer begins with endbr64.
    constexpr std::array<uint8_t, 4> kEndbr64 = {0xF3, 0x0F, 0x1E, 0xFA};
    for (const std::string& name : kRoutines) {
        SCOPED_TRACE(name);
        const auto* code = static_cast<const uint8_t*>(Filter().symbol(name.c_str()));
        ASSERT_NE(code, nullptr);
        EXPECT_EQ((std::array<uint8_t, 4>{code[0], code[1], code[2], code[3]}), kEndbr64);
    }
}
#endif

#if defined(TGACONV_PATH)
// tgaconv is hardened as the filter is, and as a position-independent program.
TEST(ElfContract, TgaconvIsHardenedAsTheFilterIs) {
    const std::string program = TGACONV_PATH;
    const auto dynamic = ::Run("readelf -dW " + Quoted(program));
    ASSERT_TRUE(dynamic.ok);
    EXPECT_TRUE(std::regex_search(dynamic.text, std::regex(R"(\(FLAGS\)\s+BIND_NOW)"))) << "no BIND_NOW";
    EXPECT_TRUE(std::regex_search(dynamic.text, std::regex(R"(\(FLAGS_1\)\s+Flags:.*\bNOW\b)"))) << "no NOW flag";
    EXPECT_TRUE(std::regex_search(dynamic.text, std::regex(R"(\(FLAGS_1\)\s+Flags:.*\bPIE\b)"))) << "not PIE";

    const auto headers = ProgramHeaders(program);
    EXPECT_EQ(headers.count("GNU_RELRO"), 1u) << "no RELRO segment";
    const auto stack = headers.find("GNU_STACK");
    ASSERT_NE(stack, headers.end());
    EXPECT_EQ(stack->second.find('E'), std::string::npos) << "executable stack: " << stack->second;

    std::set<std::string> checked;
    for (const auto& [name, symbol] : DynamicSymbols(program)) {
        const std::string base = name.substr(0, name.find('@'));
        const bool fortified = base.size() > 4 && base.compare(base.size() - 4, 4, "_chk") == 0;
        if (symbol.section == "UND" && (fortified || base == "__stack_chk_fail")) checked.insert(base);
    }
    EXPECT_EQ(checked.count("__stack_chk_fail"), 1u) << "built without the stack protector";
#if TGA_OPTIMISED_BUILD
    checked.erase("__stack_chk_fail");
    EXPECT_FALSE(checked.empty()) << "no fortified library call: built without _FORTIFY_SOURCE";
#endif
#if TGA_HARDENED_CET && defined(__x86_64__)
    const auto code = ::Run("objdump -d --no-show-raw-insn " + Quoted(program) + " | grep -A1 '<main>:$'");
    EXPECT_NE(code.text.find("endbr64"), std::string::npos) << "main is no indirect branch target:\n" << code.text;
#endif
}
#endif

namespace {

struct Section {
    unsigned index = 0;
    unsigned long long address = 0, size = 0;
};

// Section headers by name, from readelf -SW:
// "  [22] .data             PROGBITS        000000000000a000 009000 000008 00  WA  0   0  8"
std::map<std::string, Section> Sections(const std::string& path) {
    const CommandOutput out = Run("readelf -SW " + Quoted(path));
    EXPECT_TRUE(out.ok) << "readelf -SW " << path;
    const std::regex row(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s.*$)");
    std::map<std::string, Section> sections;
    std::istringstream lines(out.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, match, row)) continue;
        sections[match[2]] = {static_cast<unsigned>(std::stoul(match[1])), std::stoull(match[3], nullptr, 16),
                              std::stoull(match[4], nullptr, 16)};
    }
    return sections;
}

struct TableSymbol {
    unsigned long long value = 0;
    std::string type, section, name;
};

// Every symbol of both tables, the full one (.symtab) included:
// "    41: 000000000000a020    12 OBJECT  LOCAL  DEFAULT   23 __cpu_features2"
std::vector<TableSymbol> AllSymbols(const std::string& path) {
    const CommandOutput out = Run("readelf -sW " + Quoted(path));
    EXPECT_TRUE(out.ok) << "readelf -sW " << path;
    const std::regex row(R"(^\s*\d+:\s+([0-9a-f]+)\s+\S+\s+(\w+)\s+\w+\s+\w+\s+(\w+)\s+(\S+).*$)");
    std::vector<TableSymbol> symbols;
    std::istringstream lines(out.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, row)) {
            symbols.push_back({std::stoull(match[1], nullptr, 16), match[2], match[3], match[4]});
        }
    }
    return symbols;
}

// What the C runtime's start-up files put into the writable sections of
// every shared object: the flag of __do_global_dtors_aux, the object's own
// handle and the end of the transactional clone table.
const std::set<std::string> kRuntimeData = {"completed.0", "__dso_handle", "__TMC_END__"};

// What a sanitizer build adds besides: its own records of the globals, and
// the routines that register them at load and drop them at unload.
bool IsSanitizerAddition(const std::string& name) {
#if defined(TGA_SANITIZER_RUNTIMES)
    return std::regex_search(name, std::regex(R"(^(___?asan|__odr_asan|__sancov|__ubsan|__tsan))")) ||
           // clang's, and g++'s at the sanitizers' priority 99 (one per object)
           std::regex_match(name, std::regex(R"((asan|tsan|ubsan)\.module_(ctor|dtor)|(_GLOBAL_)?_sub_[ID]_00099_\d+.*)"));
#else
    (void)name;
    return false;
#endif
}

// The routines an array of start or end routines calls, by name. Each
// entry is filled at load by a relocation: relative to the load address for
// a routine of the file's own (readelf -rW:
// "0000000000009bb0  0000000000000008 R_X86_64_RELATIVE                         2380"),
// or by a symbol's value.
std::vector<std::string> ArrayRoutines(const std::string& path, const Section& array,
                                       const std::vector<TableSymbol>& symbols) {
    const CommandOutput out = Run("readelf -rW " + Quoted(path));
    EXPECT_TRUE(out.ok) << "readelf -rW " << path;
    const std::regex relative(R"(^([0-9a-f]+)\s+[0-9a-f]+\s+R_X86_64_RELATIVE\s+([0-9a-f]+)\s*$)");
    const std::regex bySymbol(R"(^([0-9a-f]+)\s+[0-9a-f]+\s+R_X86_64_64\s+[0-9a-f]+\s+(\S+)\s*\+\s*0\s*$)");
    std::vector<std::string> routines;
    std::istringstream lines(out.text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        const bool isRelative = std::regex_match(line, match, relative);
        if (!isRelative && !std::regex_match(line, match, bySymbol)) continue;
        const unsigned long long at = std::stoull(match[1], nullptr, 16);
        if (at < array.address || at >= array.address + array.size) continue;
        if (!isRelative) {
            routines.push_back(match[2]);
            continue;
        }
        const unsigned long long target = std::stoull(match[2], nullptr, 16);
        std::string name = "unnamed routine at 0x" + std::string(match[2]);
        for (const TableSymbol& symbol : symbols) {
            if (symbol.type == "FUNC" && symbol.value == target) name = symbol.name;
        }
        routines.push_back(name);
    }
    return routines;
}

}  // namespace

TEST(ElfContract, NoWritableGlobalOfItsOwn) {
    // Not even the exported data: TgaId is in .rodata, and the version
    // pointer, a constant with a relocation, in .data.rel.ro, read-only
    // once loaded. Any variable would be state shared by all instances.
    const auto sections = Sections(kFilterPath);
    ASSERT_EQ(sections.count(".symtab"), 1u) << "no full symbol table to look in";
    std::map<std::string, std::string> writableSection;
    for (const char* name : {".data", ".bss", ".tdata", ".tbss"}) {
        const auto found = sections.find(name);
        if (found != sections.end()) writableSection[std::to_string(found->second.index)] = name;
    }
    std::set<std::string> found;
    for (const TableSymbol& symbol : AllSymbols(kFilterPath)) {
        if (symbol.type == "SECTION" || symbol.type == "FILE") continue;
        const auto in = writableSection.find(symbol.section);
        if (in == writableSection.end() || kRuntimeData.count(symbol.name) != 0) continue;
        if (IsSanitizerAddition(symbol.name)) continue;
        found.insert(symbol.name + " in " + in->second);
    }
    EXPECT_EQ(found, std::set<std::string>{}) << "writable global data";
}

TEST(ElfContract, NoWorkOfItsOwnAtLoadOrUnload) {
    // The C runtime's start-up files give every shared object one routine
    // in each array: frame_dummy at load, __do_global_dtors_aux at unload.
    const auto sections = Sections(kFilterPath);
    ASSERT_EQ(sections.count(".symtab"), 1u) << "no full symbol table to look in";
    EXPECT_EQ(sections.count(".preinit_array"), 0u);
    EXPECT_EQ(sections.count(".ctors"), 0u);
    EXPECT_EQ(sections.count(".dtors"), 0u);
    const std::vector<TableSymbol> symbols = AllSymbols(kFilterPath);
    struct Array {
        const char* section;
        const char* runtimeRoutine;
    };
    for (const Array& array : {Array{".init_array", "frame_dummy"}, Array{".fini_array", "__do_global_dtors_aux"}}) {
        SCOPED_TRACE(array.section);
        const auto found = sections.find(array.section);
        ASSERT_NE(found, sections.end());
        std::vector<std::string> routines = ArrayRoutines(kFilterPath, found->second, symbols);
        EXPECT_EQ(found->second.size, routines.size() * sizeof(void*)) << "an entry without a relocation";
        std::erase_if(routines, IsSanitizerAddition);
        EXPECT_EQ(routines, std::vector<std::string>{array.runtimeRoutine});
    }
}

TEST(ElfContract, ShipsNoReferencePathOfTheTests) {
    // The byte-at-a-time row loops and packet reads are built only into the
    // tests' copy of the filter's code: the library has neither the routine
    // nor any instantiation on the first value of BodyRead or RowPath, its
    // ByteAtATime, in its symbol table or anywhere in its bytes.
    const CommandOutput symbols = ::Run("readelf -sW -C " + Quoted(kFilterPath));
    ASSERT_TRUE(symbols.ok);
    ASSERT_NE(symbols.text.find("VwStreamRead"), std::string::npos) << "no symbol table to look in";
    for (const char* trace : {"TgaStreamReadByteAtATime", "(BodyRead)0", "(RowPath)0"}) {
        EXPECT_EQ(symbols.text.find(trace), std::string::npos) << trace;
    }
    std::ifstream file(kFilterPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find("TgaStreamReadByteAtATime"), std::string::npos);
}
