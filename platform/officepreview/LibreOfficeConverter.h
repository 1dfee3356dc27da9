// Pictures of the first page of Office documents, made by LibreOffice run headless: the document is
// exported to PDF (its first page only) in a private folder, and that page is rendered at 96 dots per
// inch and encoded as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LibreOfficeConverter {
public:
    // LibreOffice's start program ("soffice") on the search path; empty when LibreOffice is not
    // installed.
    static std::string FindLibreOffice();

    // Makes its private folder (mode 0700) under the temporary folder: LibreOffice's profile, kept
    // between conversions (a new one costs seconds), and each conversion's files.
    explicit LibreOfficeConverter(std::string soffice);
    ~LibreOfficeConverter();  // removes the folder
    LibreOfficeConverter(const LibreOfficeConverter&) = delete;
    LibreOfficeConverter& operator=(const LibreOfficeConverter&) = delete;

    // The PNG of the first page of `document`, an Office document of the given code (OfficeCode); empty
    // when the code is unknown or LibreOffice cannot convert it within the time limit.
    std::vector<uint8_t> Convert(uint32_t code, const std::vector<uint8_t>& document);

private:
    std::string soffice_;
    std::string folder_;
};
