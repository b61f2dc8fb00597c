// The image's link places or discards every section by name: an object that
// brings a section the linker script does not name stops the packing, with ld
// naming the section, and leaves no image behind. An allocated section that
// nothing uses is dropped by --gc-sections before that test, so the allocated
// rows keep theirs as a used one would be kept (the retain flag, "R").
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "image.h"
#include "scratch.h"
#include "tool.h"

namespace {

using namespace brevlon::testing;

// The loader's code with one more section, made by the cross assembler.
std::string code_with_section(const std::string& name, const std::string& directive) {
    const std::string dir = fresh_dir("stray-" + name).string();
    const std::string source = dir + "/stray.s", object = dir + "/stray.o", code = dir + "/code.o";
    const std::string text = directive + "\n    .word 0x5a5a5a5a\n";
    write_bytes(source, Bytes(text.begin(), text.end()));
    run_tool_or_throw({MIPS_AS, "-EB", "-march=mips32r2", "-32", "-o", object, source});
    run_tool_or_throw({MIPS_LD, "-r", "-o", code, code_object(), object});
    return code;
}

TEST(Link, RefusesASectionThatTheScriptDoesNotName) {
    struct Case {
        const char* name;
        const char* section;
        const char* directive;
    };
    const Case cases[] = {
        {"read_only", ".stray", "    .section .stray, \"aR\", @progbits"},
        {"writable", ".stray_data", "    .section .stray_data, \"awR\", @progbits"},
        {"not_allocated", ".stray_info", "    .section .stray_info, \"\", @progbits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Packing packing = pack(c.name, demo_stream(), code_with_section(c.name, c.directive));
        EXPECT_NE(packing.run.status, 0) << packing.run.text();
        EXPECT_NE(packing.run.err.find(std::string("unplaced orphan section `") + c.section + "'"),
                  std::string::npos)
            << packing.run.text();
        for (const char* file : {"loader.bin", "loader.elf", "pack.tmp"})
            EXPECT_FALSE(std::filesystem::exists(packing.dir + "/" + file)) << file;
    }
}

TEST(Link, TheCodeAsBuiltLinksWithTheDefaultPayload) {
    const Packing packing = pack("as_built", demo_stream());
    EXPECT_EQ(packing.run.status, 0) << packing.run.text();
    EXPECT_EQ(read_bytes(packing.dir + "/loader.bin"), demo_image().flat);
}

}  // namespace
