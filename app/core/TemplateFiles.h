// The default template of the record view: its HTML file and its pictures, all made here.
#pragma once

#include "app/core/Pictures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace zam::app {

// The name of the default template (view_template): its folder and its HTML file's stem.
inline constexpr const char* kDefaultTemplateName = "Classic";

// The HTML of the default template: one line of the file per line of the text, with the
// record view's placeholders ("<%TITLE%>", "<%COVFRONT%>", "<%TRACKS%>" ...).
std::string DefaultTemplateHtml();

// The template's pictures.
TRaster TemplatePreviewPicture();      // "Sample.jpg": what a page of the template looks like
TRaster EmptyRecordPicture();          // "EmptyRecord.png": shown for a missing cover
TRaster CheckBoxPicture(bool Checked); // "Checked.jpg", "Unchecked.jpg"

// Writes the files of the default template that are missing in Folder (the template's own
// folder, made when missing) and returns the names of those it wrote.
std::vector<std::string> WriteDefaultTemplate(const std::filesystem::path& Folder);

} // namespace zam::app
