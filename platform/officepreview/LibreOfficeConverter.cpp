#include "officepreview/LibreOfficeConverter.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "officepreview/OfficePreviewProtocol.h"
#include "pdf/PdfInfo.h"
#include "process/ChildProcess.h"
#include "text/TextConvert.h"

namespace fs = std::filesystem;

namespace {

struct DocumentKind {
    const char* extension;
    const char* exportFilter;  // LibreOffice's PDF export of the application that opens it
};

const DocumentKind* KindOf(uint32_t code) {
    static const DocumentKind kinds[] = {
        {"doc", "writer_pdf_Export"}, {"docx", "writer_pdf_Export"}, {"xls", "calc_pdf_Export"},
        {"xlsx", "calc_pdf_Export"},  {"ppt", "impress_pdf_Export"}, {"pptx", "impress_pdf_Export"},
    };
    return code < std::size(kinds) ? &kinds[code] : nullptr;
}

// A path as a file URL, as LibreOffice takes its profile folder.
std::string FileUrl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The exported PDF holds one page; a larger file is no such export.
constexpr uintmax_t kMaxPdfBytes = 256u << 20;

std::vector<uint8_t> RenderFirstPage(const fs::path& pdfPath) {
    std::error_code error;
    const uintmax_t size = fs::file_size(pdfPath, error);
    if (error || size == 0 || size > kMaxPdfBytes) return {};
    std::ifstream in(pdfPath, std::ios::binary);
    const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
    PdfInfo pdf;
    if (pdf.LoadFromRaw(bytes.data(), static_cast<int>(bytes.size())) != PdfInfo::kLoaded ||
        pdf.CheckIsLock())
        return {};
    PdfImageH* page = pdf.ConvertToBitmap(0, 96);
    if (!page) return {};
    // Blue, green, red, alpha in memory is Qt's 32-bit ARGB on this (little-endian) machine.
    const QImage image(page->pixels, page->width, page->height, page->stride, QImage::Format_ARGB32);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    const bool saved = image.save(&buffer, "PNG");
    PdfInfo::FreePdfImage(page);
    if (!saved) return {};
    return std::vector<uint8_t>(png.begin(), png.end());
}

}  // namespace

std::string LibreOfficeConverter::FindLibreOffice() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // only absolute folders of the search path
        const std::string candidate = folder + "/soffice";
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    return {};
}

LibreOfficeConverter::LibreOfficeConverter(std::string soffice) : soffice_(std::move(soffice)) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-officepreview-XXXXXX";
    if (mkdtemp(pattern.data())) folder_ = pattern;
}

LibreOfficeConverter::~LibreOfficeConverter() {
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
}

std::vector<uint8_t> LibreOfficeConverter::Convert(uint32_t code, const std::vector<uint8_t>& document) {
    const DocumentKind* kind = KindOf(code);
    if (!kind || folder_.empty() || soffice_.empty() || document.empty()) return {};
    const fs::path job = fs::path(folder_) / "job";
    std::error_code error;
    fs::remove_all(job, error);
    fs::create_directories(job / "out", error);
    const fs::path input = job / (std::string("document.") + kind->extension);
    if (error || !WriteFile(input, document)) return {};

    // Only the first page is exported: a long document converts in the time of a short one.
    const std::string filter =
        std::string("pdf:") + kind->exportFilter + ":{\"PageRange\":{\"type\":\"string\",\"value\":\"1\"}}";
    const std::vector<std::string> arguments = {
        "-env:UserInstallation=" + FileUrl(folder_ + "/profile"),
        "--headless",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "--convert-to",
        filter,
        "--outdir",
        (job / "out").string(),
        input.string(),
    };
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(Utf8ToWideString(argument));
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<uint8_t> picture;
    {
        // LibreOffice starts a process of its own behind its start script: on time-out the whole group ends.
        CChildProcess office;
        office.SetOwnProcessGroup(true);
        office.SetStdOutput(quiet);
        uint32_t exitCode = 1;
        if (office.Launch(Utf8ToWideString(soffice_), wide) == CChildProcess::kStarted) {
            if (!office.WaitFor(officepreview::kConversionTimeLimit - std::chrono::seconds(10), &exitCode)) {
                office.Terminate();
                office.Wait(&exitCode);
            }
        }
        if (exitCode == 0) picture = RenderFirstPage(job / "out" / "document.pdf");
    }
    if (quiet >= 0) close(quiet);
    fs::remove_all(job, error);
    return picture;
}
