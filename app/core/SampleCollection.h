// An invented collection: believable records with tracks, grades and cover pictures drawn
// here, the same for the same seed. The program's sample collection and the benchmarks'
// large ones come from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zam::app {

// Makes the collection file Edb (which must not exist yet) with the collection's tables, the
// default list layouts, Records records with Records x TracksPerRecord tracks (each record
// between TracksPerRecord - 3 and TracksPerRecord + 3, at least 1), and their "images" rows
// with the pictures in PictureFolder (made when missing); an empty PictureFolder makes no
// pictures and no "images" rows. The rows go to the new tables in runs, not one by one.
void GenerateCollection(const std::filesystem::path& Edb, const std::filesystem::path& PictureFolder, int Records,
                        int TracksPerRecord, uint32_t Seed);

// A cover file name as the program makes them: the first three characters of the title and
// of the catalogue number, their blanks removed, a to z upper-cased, the date and time as
// "ddmmyyhhmmss", without "/", "\", ":", ",", "." and "'", then "_F.jpg" (front) or
// "_B.jpg" (back).
std::string CoverFileName(const std::string& Title, const std::string& Cat, int Day, int Month, int Year, int Hour,
                          int Minute, int Second, bool Front);

} // namespace zam::app
