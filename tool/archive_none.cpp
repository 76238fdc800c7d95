// Archives without libarchive: this planar was built without it, and says so for each one.
#include "tool/archive.h"

namespace tool {

struct ArchiveReader {};

void ArchiveClose::operator()(ArchiveReader* reader) const { delete reader; }

bool archives_supported() { return false; }

Archive open_archive(const std::string&, const std::vector<uint8_t>&, const std::string&,
                     std::string& error) {
  error = "an archive, and this planar was built without libarchive to read one";
  return nullptr;
}

Step next_member(ArchiveReader&, Member&, std::string&) { return Step::end; }

Step read_member(ArchiveReader&, InputFile&, std::size_t, std::string&) { return Step::end; }

}  // namespace tool
