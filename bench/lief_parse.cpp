// The C++ side of the walk's benchmark: Debian's LIEF parses a PE file
// whole (headers, sections, imports, exports, relocations, resources, TLS,
// debug and the signature, all read when parse() returns), and the counts
// are printed so that nothing can be left unread. Built natively by
// bench/walk_run.sh, not in the project's build.
#include <LIEF/PE.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

static size_t CountResources(const LIEF::PE::ResourceNode& node)
{
    size_t leaves = node.childs().size() == 0 ? 1 : 0;
    for (const LIEF::PE::ResourceNode& child : node.childs()) {
        leaves += CountResources(child);
    }
    return leaves;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: lief_parse PE_FILE\n");
        return 2;
    }
    try {
        std::unique_ptr<LIEF::PE::Binary> binary = LIEF::PE::Parser::parse(argv[1]);
        if (!binary) {
            std::fprintf(stderr, "lief_parse: %s is not a PE file LIEF reads\n", argv[1]);
            return 1;
        }
        size_t functions = 0;
        for (const LIEF::PE::Import& import : binary->imports()) {
            functions += import.entries().size();
        }
        size_t exports = binary->has_exports() ? binary->get_export().entries().size() : 0;
        size_t relocations = 0;
        for (const LIEF::PE::Relocation& block : binary->relocations()) {
            relocations += block.entries().size();
        }
        size_t resources = binary->has_resources() ? CountResources(binary->resources()) : 0;
        std::printf("sections %zu, imports %zu (%zu functions), exports %zu, relocations %zu, resources %zu, "
                    "symbols %zu, tls %d, debug %d, signature %d\n",
                    binary->sections().size(), binary->imports().size(), functions, exports, relocations,
                    resources, binary->symbols().size(), binary->has_tls() ? 1 : 0, binary->has_debug() ? 1 : 0,
                    binary->has_signature() ? 1 : 0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lief_parse: %s\n", error.what());
        return 1;
    }
    return 0;
}
