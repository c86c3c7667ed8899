// Compound-file reader: any input is refused or read; what is read writes back and reads again the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CompoundFile.h"

namespace {
bool Same(const cfb::Entry& a, const cfb::Entry& b) {
    if (a.name != b.name || a.type != b.type || a.data != b.data || a.children.size() != b.children.size())
        return false;
    for (const auto& child : a.children) {
        auto other = b.Find(child->name);
        if (!other || !Same(*child, *other)) return false;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    std::string image(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<cfb::Entry> root;
    if (!cfb::Parse(image, root)) return 0;
    std::shared_ptr<cfb::Entry> again;
    if (!cfb::Parse(cfb::Serialize(*root), again) || !Same(*root, *again)) std::abort();
    return 0;
}
