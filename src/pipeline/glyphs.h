/*
 * Status glyphs shown per stack in the tables. live.cc's Classify reads a row's state back from
 * its glyph by value, so renaming or merging glyphs changes how rows are classed.
 */
#pragma once

#include <string_view>

namespace stratoweft::pipeline {

// Status glyphs of the table, one Unicode character each.
inline constexpr std::string_view kGlyphDisabled = "\u26D4";            // ⛔
inline constexpr std::string_view kGlyphNotStarted = "\U0001F551";      // 🕑
inline constexpr std::string_view kGlyphBeforeHooks = "\U0001F6A7";     // 🚧
// Classify counts this glyph, the command glyph, the festive running glyph and the before-hooks
// glyph as running. It counts only the failed and aborted glyphs as failed.
inline constexpr std::string_view kGlyphRunning = "\U0001F680";         // 🚀
inline constexpr std::string_view kGlyphCommand = "\U0001F3C3";         // 🏃 (run table)
inline constexpr std::string_view kGlyphRunningFestive = "\U0001F385";  // 🎅
inline constexpr std::string_view kGlyphSuccess = "\u2705";             // ✅
inline constexpr std::string_view kGlyphSuccessFestive = "\U0001F384";  // 🎄
inline constexpr std::string_view kGlyphFailed = "\u274C";              // ❌
inline constexpr std::string_view kGlyphError = "\U0001F525";           // 🔥
inline constexpr std::string_view kGlyphAborted = "\U0001F6A8";         // 🚨

}  // namespace stratoweft::pipeline
