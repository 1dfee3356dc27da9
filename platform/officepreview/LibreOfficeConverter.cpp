/*
 * Turns the bytes of an Office document into a PNG by running LibreOffice processes and reading
 * back the PDF they leave. Convert writes the document into a job folder, has EnsureInstance bring
 * up the kept instance, runs a short-lived second process for the export and passes the PDF to
 * RenderFirstPage. One deadline spans both the start and the conversion, and both waits also ask
 * whether the work was abandoned. Calls share the job folder and the instance without a lock, so
 * one object serves one conversion at a time. Failures come back as an empty result.
 */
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
#include <thread>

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

// The code is an index into the table, so the order of the rows is the mapping: 0 is doc, 3 is
// xlsx, 5 is pptx, and from 6 on the result is null.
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
    // Taken as unsigned because isalnum and the two hex lookups need a value from 0 to 255. A
    // space becomes %20 and the byte 0xE4 becomes %E4.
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

// Empty bytes still create the file or cut it to nothing, which EnsureInstance relies on for its
// held document.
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
    // A missing PDF ends here through error. The upper limit, 268435456 bytes, also keeps the size
    // within the int that LoadFromRaw is given.
    if (error || size == 0 || size > kMaxPdfBytes) return {};
    std::ifstream in(pdfPath, std::ios::binary);
    std::vector<char> bytes(size);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size))) return {};  // a failed read too
    PdfInfo pdf;
    if (pdf.LoadFromRaw(bytes.data(), static_cast<int>(bytes.size())) != PdfInfo::kLoaded ||
        pdf.CheckIsLock())
        return {};
    PdfImageH* page = pdf.ConvertToBitmap(0, 96);
    if (!page) return {};
    // Blue, green, red, alpha in memory is Qt's 32-bit ARGB on this (little-endian) machine.
    const QImage image(page->pixels, page->width, page->height, page->stride, QImage::Format_ARGB32);
    // The QImage only refers to the page's pixels, so the page must stay allocated until the save
    // is done. It is then freed before the result is tested, so a failed save releases it too.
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
    // After the last folder start becomes size + 1, which ends the loop. For "/usr/bin:/opt", 13
    // characters long, start goes 0, 9, 14.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;  // only absolute folders of the search path
        const std::string candidate = folder + "/soffice";
        // The X_OK test also succeeds for a folder that may be entered, so a folder named soffice
        // has to be ruled out separately.
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
    }
    return {};
}

LibreOfficeConverter::LibreOfficeConverter(std::string soffice, std::string profileFolder)
    : soffice_(std::move(soffice)) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so the string then
    // holds the real folder name.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-officepreview-XXXXXX";
    // On failure folder_ stays empty, and Convert then refuses every document.
    if (mkdtemp(pattern.data())) folder_ = pattern;
    profile_ = !profileFolder.empty() ? std::move(profileFolder)
               : folder_.empty()      ? ""
                                      : folder_ + "/profile";
}

LibreOfficeConverter::~LibreOfficeConverter() {
    // Comes before the removal because the instance works with files in that folder, the held
    // document among them.
    EndInstance();
    std::error_code error;
    if (!folder_.empty()) fs::remove_all(folder_, error);
}

// The kept instance and each conversion must start with the same profile: LibreOffice finds a
// running instance by its profile folder.
std::vector<std::string> LibreOfficeConverter::CommonArguments() const {
    return {"-env:UserInstallation=" + FileUrl(profile_),
            "--headless",
            "--norestore",
            "--nologo",
            "--nodefault",
            "--nolockcheck"};
}

int LibreOfficeConverter::InstancePid() const {
    uint32_t exitCode = 0;
    return instance_ && !instance_->Poll(&exitCode) ? int(instance_->Pid()) : -1;
}

// Does nothing when there is no instance, so callers need not check first. The wait comes before
// the object is dropped, so they delete files or start a successor only after it has returned.
void LibreOfficeConverter::EndInstance() {
    if (!instance_) return;
    instance_->Terminate();
    uint32_t exitCode = 0;
    instance_->Wait(&exitCode);
    instance_.reset();
}

bool LibreOfficeConverter::EnsureInstance(Deadline deadline, const std::function<bool()>& abandoned) {
    if (InstancePid() > 0) return true;
    // The process may have ended by itself while its object is still held; this clears it.
    EndInstance();
    // LibreOffice marks a document it has opened with a lock file beside it: once the held document's
    // mark is there, the instance has opened its one-instance channel and takes conversions.
    const fs::path held = fs::path(folder_) / "held.txt";
    const fs::path mark = fs::path(folder_) / ".~lock.held.txt#";
    std::error_code error;
    // A mark left by an instance that was killed would make the new one look ready at once, so it
    // goes before the launch.
    fs::remove(mark, error);
    if (!WriteFile(held, {})) return false;

    std::vector<std::wstring> wide;
    for (const auto& argument : CommonArguments()) wide.push_back(Utf8ToWideString(argument));
    wide.push_back(Utf8ToWideString(held.string()));
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    instance_ = std::make_unique<CChildProcess>();
    // LibreOffice starts a process of its own behind its start script: ending the group ends both.
    instance_->SetOwnProcessGroup(true);
    instance_->SetStdOutput(quiet);
    instance_->SetEndWait(std::chrono::milliseconds(0));
    const bool started = instance_->Launch(Utf8ToWideString(soffice_), wide) == CChildProcess::kStarted;
    if (quiet >= 0) close(quiet);
    // Four things end the wait without success: a failed launch, a process that has ended, the
    // deadline, and a caller that no longer wants the result.
    while (started && InstancePid() > 0 && std::chrono::steady_clock::now() < deadline &&
           !(abandoned && abandoned())) {
        if (fs::exists(mark, error)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A process left running here would pass the InstancePid test of the next call without ever
    // having shown its mark.
    EndInstance();
    return false;
}

std::vector<uint8_t> LibreOfficeConverter::Convert(uint32_t code, const std::vector<uint8_t>& document,
                                                   std::chrono::milliseconds timeLimit,
                                                   const std::function<bool()>& abandoned) {
    const DocumentKind* kind = KindOf(code);
    if (!kind || folder_.empty() || soffice_.empty() || document.empty()) return {};
    // Shared with the instance's start: of a limit of 60 seconds, a start that takes 40 leaves 20
    // for the conversion.
    const Deadline deadline = std::chrono::steady_clock::now() + timeLimit;
    const fs::path job = fs::path(folder_) / "job";
    std::error_code error;
    // Clears what an earlier job left, so that an old document.pdf cannot be taken for this
    // document's export.
    fs::remove_all(job, error);
    fs::create_directories(job / "out", error);
    // LibreOffice names its output after the input file, which is why the result is looked for as
    // document.pdf.
    const fs::path input = job / (std::string("document.") + kind->extension);
    if (error || !WriteFile(input, document)) return {};
    if (!EnsureInstance(deadline, abandoned)) {
        fs::remove_all(job, error);
        return {};
    }

    // Only the first page is exported: a long document converts in the time of a short one.
    const std::string filter =
        std::string("pdf:") + kind->exportFilter + ":{\"PageRange\":{\"type\":\"string\",\"value\":\"1\"}}";
    std::vector<std::string> arguments = CommonArguments();
    arguments.insert(arguments.end(),
                     {"--convert-to", filter, "--outdir", (job / "out").string(), input.string()});
    std::vector<std::wstring> wide;
    for (const auto& argument : arguments) wide.push_back(Utf8ToWideString(argument));
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<uint8_t> picture;
    {
        // The block ends this object's life before the job folder is removed below.
        CChildProcess office;
        office.SetOwnProcessGroup(true);
        office.SetStdOutput(quiet);
        uint32_t exitCode = 1;
        bool finished = false;
        if (office.Launch(Utf8ToWideString(soffice_), wide) == CChildProcess::kStarted) {
            // WaitFor is itself the pause, so the body is empty. It is asked before the clock, so
            // a process that ends just at the deadline still counts as finished.
            while (!(finished = office.WaitFor(std::chrono::milliseconds(100), &exitCode)) &&
                   std::chrono::steady_clock::now() < deadline && !(abandoned && abandoned())) {
            }
            if (!finished) {
                // The kept instance holds the work: it is stuck, or no longer wanted.
                office.Terminate();
                office.Wait(&exitCode);
                EndInstance();
            }
        }
        // An exit code of 0 does not prove that a PDF was written; RenderFirstPage returns empty
        // if there is none.
        if (finished && exitCode == 0) picture = RenderFirstPage(job / "out" / "document.pdf");
    }
    if (quiet >= 0) close(quiet);
    fs::remove_all(job, error);
    return picture;
}
