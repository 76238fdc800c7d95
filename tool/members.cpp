// An archive's members sorted as a walk sorts files: pictures, members skipped, failures.
#include <optional>

#include "tool/archive.h"
#include "tool/collection.h"

namespace tool {

namespace {

// A picture listed for a worker to read, held back until the header after it has been read:
// a member cut short shows only there, and then fails here, once, instead of being queued.
struct Listed {
  std::string member;
  std::string path;
  std::size_t index = 0;
};

}  // namespace

void read_archive(const Entry& entry, const Expansion& expansion, const Options& options,
                  const MemberEvents& events) {
  const bool png_too = png_is_input(options);
  std::string error;
  const Archive archive =
      open_archive(entry.path, expansion.stdin_head, options.name_charset, error);
  if (!archive) return events.failed("", error);
  const bool list = entry.side_readers > 0 && events.listed != nullptr;
  std::optional<Listed> pending;
  const auto flush = [&] {
    if (!pending) return true;
    const Listed listed = std::move(*pending);
    pending.reset();
    return events.listed(listed.member, listed.path, listed.index);
  };
  for (std::size_t index = 0;; ++index) {
    Member member;
    const Step step = next_member(*archive, member, error);
    if (step == Step::end) {
      flush();
      return;
    }
    if (step == Step::fatal) {
      if (pending) return events.failed(pending->member, error);
      // A file compressed by gzip and the like is only an archive when a tar is inside.
      if (index == 0 && entry.compressed) {
        return events.skipped("", "compressed, but not an archive of a kind planar reads");
      }
      return events.failed("", error);
    }
    if (!flush()) return;
    if (step == Step::failed) {
      events.failed(member.name, error);
      continue;
    }
    if (member.folder) continue;
    if (member.hard_link) {
      events.skipped(member.name, "a hard link to an earlier member, converted under its name");
      continue;
    }
    if (!member.regular) {
      events.skipped(member.name, "not a regular file (a link or a device)");
      continue;
    }
    const bool named_picture = has_picture_extension(member.name, png_too);
    if (member.encrypted) {
      if (named_picture) {
        events.failed(member.name, "encrypted");
      } else {
        events.skipped(member.name, "encrypted, and not named as a picture");
      }
      continue;
    }
    InputFile input;
    if (!named_picture) {
      // Enough to tell a picture or an archive by its magic.
      const Step head = read_member(*archive, input, kIsoMagicEnd, error);
      if (head != Step::ok) {
        events.failed(member.name, error);
        if (head == Step::fatal) return;
        continue;
      }
      const Kind kind = kind_of(member.name, input.bytes, png_too);
      if (kind == Kind::archive || kind == Kind::compressed) {
        events.skipped(member.name, "an archive inside an archive (planar reads one level)");
        continue;
      }
      if (kind != Kind::picture) {
        events.skipped(member.name, "not a picture");
        continue;
      }
    }
    std::string reason;
    const std::string path = safe_member_path(member.name, reason);
    if (!reason.empty()) {
      events.failed(member.name, reason);
      continue;
    }
    if (path.empty()) continue;
    if (list && named_picture) {
      pending = Listed{member.name, path, index};
      continue;
    }
    const Step data = read_member(*archive, input, kMaxInputBytes, error);
    if (data != Step::ok) {
      events.failed(member.name, error);
      if (data == Step::fatal) return;
      continue;
    }
    if (!events.picture(member.name, path, input)) return;
  }
}

}  // namespace tool
