// Every operation the translator or the emitter has a template for must have run in at least one
// differential program; the missing ones are listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "recompiler/control_flow_templates.hpp"
#include "recompiler/instruction_templates.hpp"

TEST(OpcodeCoverage, EveryTemplatedOpcodeRan) {
    std::set<unsigned> templated;
    for (const auto& row : korvix::kInstructionTemplates)
        for (korvix::Opcode op : row.ops) templated.insert(static_cast<unsigned>(op));
    for (const auto& row : korvix::kBranchConditions) templated.insert(static_cast<unsigned>(row.op));
    // The plain jumps are added by name to the opcodes taken from the two tables.
    for (korvix::Opcode op : {korvix::Opcode::J, korvix::Opcode::JAL, korvix::Opcode::JR, korvix::Opcode::JALR})
        templated.insert(static_cast<unsigned>(op));

    std::set<unsigned> ran;
    // The list is separated by semicolons, and each file holds opcode numbers in decimal. The
    // differential tests have to run first, since a file that cannot be opened ends this test
    // instead of counting as no coverage.
    std::stringstream files(KORVIX_COVERAGE_FILES);
    std::string file;
    while (std::getline(files, file, ';')) {
        std::ifstream in(file);
        ASSERT_TRUE(in) << "coverage of " << file << " missing: its differential test did not run";
        unsigned op;
        while (in >> op) ran.insert(op);
    }
    // Each missing opcode is appended with a leading space, so the number of spaces equals the
    // number of missing opcodes: " 12 40" means two. Opcodes that ran without having a template
    // are ignored.
    std::string missing;
    for (unsigned op : templated)
        if (!ran.count(op)) missing += " " + std::to_string(op);
    std::cout << "templated opcodes executed: " << (templated.size() - (missing.empty() ? 0 : std::count(missing.begin(), missing.end(), ' ')))
              << " of " << templated.size() << "\n";
    EXPECT_TRUE(missing.empty()) << "templated opcodes (Opcode values) no differential program ran:" << missing;
}
