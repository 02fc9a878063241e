// pe_walk --picture: the learner's file drawn beside its image in memory,
// as SVG, from the reader's facts and the byte map, in the style of the
// samples' layout pictures (sample/make_picture.py): headers, each
// section's raw data with the byte map's ranges in it, gaps, certificates,
// COFF tables and overlay on the left; headers and each section at its
// RVA, raw part and zero fill, on the right; a labelled line from each data
// directory entry to its table.
#pragma once

#include <string>

#include "pe_reader.h"

namespace walk {

// The bounds of one picture, whatever the file: the first sections of the
// table, the first ranges of the byte map (headers' rows included). What is
// left out is said in one line of the picture, and in each section's foot.
const unsigned kPictureSections = 64;
const unsigned kPictureRanges = 160;
// Ranges drawn in one section, so that one long table leaves room for the others.
const unsigned kPictureSectionRanges = 16;

// The SVG text (UTF-8) of a file that was read without error; name (the
// file's, as given) in its title.
std::string picture_svg(const pe::Facts &f, const std::string &name);

// The fronts' lines: where the picture was written (standard output), and
// an OUT that cannot be written (standard error, exit 2).
std::string picture_written(const std::string &path);
std::string picture_unwritable(const std::string &path, const std::string &why);

}  // namespace walk
