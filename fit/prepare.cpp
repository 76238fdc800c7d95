#include "fit/prepare.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "kty/kty_format.h"

namespace fit {

namespace {

constexpr int kWidth = 640;
constexpr int kTallHeight = 400;   // every format
constexpr int kShortHeight = 200;  // VHP and KTY: pixels twice as tall as wide
constexpr std::size_t kEntries = 16;
constexpr std::size_t kEightColours = 8;  // a VHP picture of three planes
constexpr int kLevelShift = 4;            // a 4-bit level v is stored as v x 16
constexpr int kFullLevel = 15;
constexpr int kStretch = 17;  // a level v shown at full range, as v x 17

using Palette = std::array<Rgb, 16>;

std::string colour_text(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// "1 pixel", "2 pixels".
std::string counted(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

uint32_t packed(const Rgb& c) { return uint32_t{c[0]} << 16 | uint32_t{c[1]} << 8 | c[2]; }

// The colour at 4-bit levels as the decoder stores them (v x 16); `exact` is cleared when a
// component was not a level already.
Rgb stored_levels(const Rgb& colour, bool& exact) {
  Rgb out{};
  for (std::size_t c = 0; c < 3; ++c)
    out[c] = static_cast<uint8_t>(fit::level_of(colour[c], exact) << kLevelShift);
  return out;
}

Rgb shown_levels(const Rgb& stored) {
  Rgb out{};
  for (std::size_t c = 0; c < 3; ++c)
    out[c] = static_cast<uint8_t>((stored[c] >> kLevelShift) * kStretch);
  return out;
}

// KTY's fixed colours at full range, for the nearest of them to a colour given at full range.
std::array<Rgb, kEightColours> kty_colours_shown() {
  std::array<Rgb, kEightColours> shown{};
  for (std::size_t i = 0; i < kEightColours; ++i) shown[i] = shown_levels(kty::kPalette[i]);
  return shown;
}

// True when every component is level 0 or 15 (0, or 240 or 255) exactly: one of KTY's colours.
bool is_kty_colour(const Rgb& colour) {
  for (uint8_t component : colour) {
    bool exact = true;
    const uint8_t level = fit::level_of(component, exact);
    if (!exact || (level != 0 && level != kFullLevel)) return false;
  }
  return true;
}

// KTY: every colour must be one of the fixed eight; the palette is the decoder's.
Fitted kty_colours(const SourceImage& source, const FitSettings& settings,
                   const std::vector<uint32_t>& counts, std::vector<uint32_t>& mapping,
                   Palette& palette) {
  Fitted fitted;
  const std::array<Rgb, kEightColours> shown = kty_colours_shown();
  std::size_t foreign = 0, changed = 0;
  Rgb example{};
  mapping.assign(source.colours.size(), 0);
  for (std::size_t i = 0; i < source.colours.size(); ++i) {
    if (counts[i] == 0) continue;
    const Rgb& colour = source.colours[i];
    mapping[i] = static_cast<uint32_t>(fit::nearest_entry(colour, shown.data(), shown.size()));
    if (!is_kty_colour(colour)) {
      if (foreign++ == 0) example = colour;
      changed += counts[i];
    }
  }
  if (foreign > 0 && !settings.nearest) {
    fitted.error = std::to_string(foreign) + (foreign == 1 ? " colour is" : " colours are") +
                   " not among KTY's eight (black, blue, red, magenta, green, cyan, yellow, "
                   "white; components 0 and 255, or 240), " +
                   (foreign == 1 ? "" : "the first ") + colour_text(example);
    fitted.misfit = Misfit::kKtyColours;
    return fitted;
  }
  if (foreign > 0) {
    fitted.nearest = "changed " + counted(changed, "pixel") + " (" + counted(foreign, "colour") +
                     ") to the nearest of KTY's eight";
  }
  for (std::size_t i = 0; i < kEntries; ++i) palette[i] = kty::kPalette[i % kEightColours];
  return fitted;
}

// VHP, MAKI and BLK: at most 16 colours, at 4-bit levels for VHP and BLK.
Fitted palette_colours(const SourceImage& source, const FitSettings& settings,
                       const std::vector<uint32_t>& counts, std::vector<uint32_t>& mapping,
                       Palette& palette) {
  Fitted fitted;
  const std::size_t entries = source.colours.size();
  const bool levels = settings.to != PLANAR_MAKI;
  std::vector<Rgb> table(source.colours);
  std::size_t rounded = 0;
  Rgb example_from{}, example_to{};
  std::size_t highest_used = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    if (counts[i] > 0) highest_used = i;
    if (!levels) continue;
    bool exact = true;
    table[i] = stored_levels(source.colours[i], exact);
    if (!exact && counts[i] > 0 && rounded++ == 0) {
      example_from = source.colours[i];
      example_to = shown_levels(table[i]);
    }
  }

  mapping.resize(entries);
  palette = {};
  if (highest_used < kEntries) {
    // The table's own order, unused entries included, as the source had them.
    std::iota(mapping.begin(), mapping.end(), 0u);
    std::copy_n(table.begin(), std::min(entries, kEntries), palette.begin());
  } else {
    // The distinct colours in use, in the table's order.
    std::unordered_map<uint32_t, uint32_t> found;
    std::vector<Rgb> distinct;
    std::vector<uint64_t> uses;
    for (std::size_t i = 0; i < entries; ++i) {
      if (counts[i] == 0) continue;
      const auto [at, fresh] = found.emplace(packed(table[i]), distinct.size());
      if (fresh) {
        distinct.push_back(table[i]);
        uses.push_back(0);
      }
      uses[at->second] += counts[i];
      mapping[i] = at->second;
    }
    if (distinct.size() > kEntries && !settings.nearest) {
      fitted.error = std::to_string(distinct.size()) + " colours" +
                     (levels ? " at 4-bit levels" : "") + " do not fit: a " +
                     title_of(settings.to) + " picture has at most 16";
      fitted.misfit = Misfit::kColours;
      return fitted;
    }
    std::vector<uint32_t> place(distinct.size());
    if (distinct.size() <= kEntries) {
      std::iota(place.begin(), place.end(), 0u);
      std::copy(distinct.begin(), distinct.end(), palette.begin());
    } else {
      // The 16 most used (the first of equals), kept in the table's order.
      std::vector<uint32_t> order(distinct.size());
      std::iota(order.begin(), order.end(), 0u);
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return uses[a] > uses[b]; });
      order.resize(kEntries);
      std::sort(order.begin(), order.end());
      std::vector<bool> kept(distinct.size(), false);
      for (std::size_t k = 0; k < kEntries; ++k) {
        palette[k] = distinct[order[k]];
        place[order[k]] = static_cast<uint32_t>(k);
        kept[order[k]] = true;
      }
      uint64_t changed = 0;
      for (std::size_t d = 0; d < distinct.size(); ++d) {
        if (kept[d]) continue;
        place[d] = static_cast<uint32_t>(fit::nearest_entry(distinct[d], palette.data(), kEntries));
        changed += uses[d];
      }
      fitted.nearest = "changed " + counted(changed, "pixel") + " (" +
                       counted(distinct.size() - kEntries, "colour") +
                       ") to the nearest of the 16 most used";
    }
    for (std::size_t i = 0; i < entries; ++i)
      if (counts[i] > 0) mapping[i] = place[mapping[i]];
  }

  // A VHP picture of at most eight colours is written with three planes, which hold only
  // indices 0 to 7: the indices in use move down in their order, the others follow.
  if (settings.to == PLANAR_VHP) {
    std::array<bool, kEntries> used{};
    for (std::size_t i = 0; i < entries; ++i)
      if (counts[i] > 0) used[mapping[i]] = true;
    const auto in_use = static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
    if (in_use <= kEightColours &&
        std::find(used.begin() + kEightColours, used.end(), true) != used.end()) {
      std::array<uint32_t, kEntries> moved{};
      Palette before = palette;
      uint32_t next = 0;
      for (bool pass : {true, false})
        for (std::size_t k = 0; k < kEntries; ++k)
          if (used[k] == pass) {
            moved[k] = next;
            palette[next++] = before[k];
          }
      for (std::size_t i = 0; i < entries; ++i)
        if (counts[i] > 0) mapping[i] = moved[mapping[i]];
    }
  }

  if (rounded > 0) {
    fitted.warnings.push_back(
        std::to_string(rounded) + (rounded == 1 ? " colour is" : " colours are") +
        " not at 4-bit levels (v x 17 or v x 16) and " + (rounded == 1 ? "was" : "were") +
        " rounded to the nearest, " + (rounded == 1 ? "" : "the first ") +
        colour_text(example_from) + " to " + colour_text(example_to));
  }
  return fitted;
}

}  // namespace

bool holds_short(planar_format format) { return format == PLANAR_VHP || format == PLANAR_KTY; }

Fitted check_size(int width, int height, const FitSettings& settings) {
  const bool short_too = holds_short(settings.to);
  const std::string title = title_of(settings.to);
  Fitted fitted;
  if (width == kWidth && height == kTallHeight) return fitted;
  if (width == kWidth && height == kShortHeight) {
    if (short_too || settings.double_rows) return fitted;
    fitted.misfit = Misfit::kNoDouble;
    fitted.error = "a " + title + " picture is 640 x 400, not 640 x 200";
    return fitted;
  }
  fitted.misfit = Misfit::kSize;
  fitted.error = "a " + title + " picture is " +
                 (short_too ? "640 x 400 or 640 x 200" : "640 x 400") + ", not " +
                 std::to_string(width) + " x " + std::to_string(height);
  return fitted;
}

Fitted prepare_picture(const SourceImage& source, const FitSettings& settings,
                       planar_picture& picture, std::vector<uint32_t>& work) {
  Fitted fitted = check_size(source.width, source.height, settings);
  if (fitted.misfit != Misfit::kNone) return fitted;

  const std::size_t width = static_cast<std::size_t>(source.width);
  const uint32_t* pixels = source.pixels.data();
  int height = source.height;
  std::vector<uint8_t> halved;
  if (settings.halve && height == kTallHeight) {
    // Rows compared as they come, before any colour is changed.
    const int differs = fit::halve_rows(static_cast<int>(width * sizeof *pixels), height,
                                        reinterpret_cast<const uint8_t*>(pixels), halved);
    if (differs >= 0) {
      fitted.misfit = Misfit::kPairedRows;
      fitted.error =
          "rows " + std::to_string(differs - 1) + " and " + std::to_string(differs) + " differ";
      return fitted;
    }
    height = kShortHeight;
    work.resize(width * static_cast<std::size_t>(height));
    std::memcpy(work.data(), halved.data(), halved.size());
    pixels = work.data();
  }
  const std::size_t count = width * static_cast<std::size_t>(height);

  std::vector<uint32_t> counts(source.colours.size(), 0);
  for (std::size_t i = 0; i < count; ++i) ++counts[pixels[i]];
  std::vector<uint32_t> mapping;
  Palette palette{};
  Fitted colours = settings.to == PLANAR_KTY
                       ? kty_colours(source, settings, counts, mapping, palette)
                       : palette_colours(source, settings, counts, mapping, palette);
  if (colours.misfit != Misfit::kNone) return colours;
  fitted.nearest = std::move(colours.nearest);
  fitted.warnings = std::move(colours.warnings);

  // MAKI and BLK hold 640 x 400 only: a picture of tall pixels gets every row twice.
  const int repeat = height == kShortHeight && !holds_short(settings.to) ? 2 : 1;
  picture.width = static_cast<unsigned>(width);
  picture.height = static_cast<unsigned>(height * repeat);
  picture.aspect_x = 1;
  picture.aspect_y = picture.height == kShortHeight ? 2 : 1;
  for (std::size_t i = 0; i < kEntries; ++i) std::memcpy(picture.palette[i], palette[i].data(), 3);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = pixels + static_cast<std::size_t>(y) * width;
    for (int copy = 0; copy < repeat; ++copy) {
      uint8_t* out = picture.pixels + (static_cast<std::size_t>(y) * repeat + copy) * width;
      for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(mapping[row[x]]);
    }
  }
  return fitted;
}

}  // namespace fit
