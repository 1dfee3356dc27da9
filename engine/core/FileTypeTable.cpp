// The file-type table (see FileTypeTable.h).
//
// All three tables come from one list with a row per id in use, so that an id's extensions, carved
// extension, category and folder name stay together in one row. The maps are
// built from it once and never freed: a worker thread still naming files while the process exits must not
// find them destroyed.

#include "core/FileTypeTable.h"

#include "encoding/TextCodec.h"

#include <cwchar>
#include <cwctype>

namespace {

// The single source of the three maps: a type is added or changed here and nowhere else. The
// strings are literals, so the pointers taken from a row stay good for the whole run.
struct FileTypeRow {
    FileTypeId id;
    FileCategory category;
    const wchar_t* folderName;
    // Several ids may share one: 67, 149 and 150 all give "mov". A name ending in .mov still looks
    // up 67, because the other two rows list no name extensions.
    const wchar_t* carvedExtension;    // null: files of this type are not named by signature
    // Must be written in lower case, since FileTypeFromName lower-cases a name before it looks
    // here. Rows 82 and 88 fill all five slots, so a sixth extension needs a larger array.
    const wchar_t* nameExtensions[5];  // extensions recognised in names; unused slots null
};

// One row per id in use: 0 and 36 to 177 except 152 to 160.
// clang-format off
constexpr FileTypeRow kFileTypeRows[] = {
    {0, 6, L"未知", nullptr, {}},
    {36, 1, L"DOC", L"doc", {L"doc", L"wps"}},
    {37, 1, L"DOCX", L"docx", {L"docx"}},
    {38, 1, L"XLSX", L"xlsx", {L"xlsx"}},
    {39, 1, L"CHM", L"chm", {L"chm"}},
    {40, 1, L"PDF", L"pdf", {L"pdf"}},
    {41, 1, L"HLP", L"hlp", {L"hlp"}},
    {42, 1, L"PUB", L"pub", {L"pub"}},
    {43, 1, L"MHT", L"mht", {L"mht"}},
    {44, 0, L"PNG", L"png", {L"png"}},
    {45, 0, L"GIF", L"gif", {L"gif"}},
    {46, 0, L"JPG", L"jpg", {L"jpg", L"jpeg"}},
    {47, 0, L"PSD", L"psd", {L"psd"}},
    {48, 0, L"BMP", L"bmp", {L"bmp"}},
    {49, 0, L"CR2", L"cr2", {L"cr2"}},
    {50, 0, L"RAW", L"raw", {L"raw"}},
    {51, 0, L"TIF", L"tif", {L"tif", L"tiff"}},
    {52, 0, L"DNG", L"dng", {L"dng"}},
    {53, 3, L"WAV", L"wav", {L"wav"}},
    {54, 3, L"MP3", L"mp3", {L"mp3"}},
    {55, 3, L"OGG", L"ogg", {L"ogg"}},
    {56, 3, L"APE", L"ape", {L"ape"}},
    {57, 3, L"MID", L"mid", {L"mid"}},
    {58, 3, L"RA", L"ra", {L"ra"}},
    {59, 3, L"WMA", L"wma", {L"wma"}},
    {60, 4, L"7Z", L"7z", {L"7z"}},
    {61, 4, L"ZIP", L"zip", {L"zip"}},
    {62, 4, L"RAR", L"rar", {L"rar"}},
    {63, 4, L"JAR", L"jar", {L"jar"}},
    {64, 2, L"FLV", L"flv", {L"flv", L"f4v"}},
    {65, 3, L"RAM", L"ram", {L"ram"}},
    {66, 2, L"RMVB", L"rmvb", {L"rmvb", L"rm"}},
    {67, 2, L"MOV", L"mov", {L"mov"}},
    {68, 2, L"3GP", L"3gp", {L"3gp"}},
    {69, 3, L"M4A", L"m4a", {L"m4a", L"m4r"}},
    {70, 3, L"AMR", L"amr", {L"amr"}},
    {71, 2, L"M4V", L"m4v", {L"m4v"}},
    {72, 2, L"MP4", L"mp4", {L"mp4"}},
    {73, 2, L"AVI", L"avi", {L"avi"}},
    {74, 6, L"EXE", L"exe", {L"exe"}},
    {75, 6, L"DWG", L"dwg", {L"dwg"}},
    {76, 0, L"WMF", L"wmf", {L"wmf"}},
    {77, 1, L"MDB", L"mdb", {L"mdb"}},
    {78, 1, L"ACCDB", L"accdb", {L"accdb"}},
    {79, 1, L"HTML", L"html", {L"html", L"htm"}},
    {80, 1, L"DSW", L"dsw", {L"dsw"}},
    {81, 1, L"SLN", L"sln", {L"sln"}},
    {82, 2, L"MPG", L"mpg", {L"mpg", L"mpeg", L"vob", L"m2v", L"h264"}},
    {83, 0, L"AI", L"ai", {L"ai"}},
    {84, 4, L"CAB", L"cab", {L"cab"}},
    {85, 6, L"ANI", L"ani", {L"ani"}},
    {86, 2, L"MKV", L"mkv", {L"mkv", L"webm", L"mka"}},
    {87, 1, L"XLS", L"xls", {L"xls", L"et"}},
    {88, 2, L"MTS", L"mts", {L"mts", L"m2ts", L"ts", L"tp", L"mt2s"}},
    {89, 1, L"PPTX", L"pptx", {L"pptx"}},
    {90, 1, L"PPT", L"ppt", {L"ppt", L"pps", L"dps"}},
    {91, 1, L"MPP", L"mpp", {L"mpp"}},
    {92, 0, L"NEF", L"nef", {L"nef"}},
    {93, 1, L"P65", L"p65", {L"p65"}},
    {94, 1, L"XPS", L"xps", {L"xps"}},
    {95, 1, L"RPT", L"rpt", {L"rpt"}},
    {96, 1, L"VSD", L"vsd", {L"vsd"}},
    {97, 1, L"ONE", L"one", {L"one"}},
    {98, 0, L"PEF", L"pef", {L"pef"}},
    {99, 0, L"CRW", L"crw", {L"crw"}},
    {100, 0, L"X3F", L"x3f", {L"x3f"}},
    {101, 0, L"SR2", L"sr2", {L"sr2"}},
    {102, 0, L"MEF", L"mef", {L"mef"}},
    {103, 0, L"ARW", L"arw", {L"arw"}},
    {104, 0, L"ORF", L"orf", {L"orf"}},
    {105, 3, L"AU", L"au", {L"au"}},
    {106, 3, L"AIF", L"aif", {L"aif", L"afc", L"aiff"}},
    {107, 3, L"MMF", L"mmf", {L"mmf"}},
    {108, 2, L"WMV", L"wmv", {L"wmv", L"asf"}},
    {109, 2, L"3G2", L"3g2", {L"3g2"}},
    {110, 2, L"WRF", L"wrf", {L"wrf"}},
    {111, 2, L"SWI", L"swi", {L"swi"}},
    {112, 2, L"FLA", L"fla", {L"fla"}},
    {113, 2, L"WTV", L"wtv", {L"wtv"}},
    {114, 2, L"MXF", L"mxf", {L"mxf"}},
    {115, 2, L"VDAT", L"vdat", {}},
    {116, 0, L"ABR", L"abr", {L"abr"}},
    {117, 6, L"MAX", L"max", {L"max"}},
    {118, 0, L"CDR", L"cdr", {L"cdr"}},
    {119, 6, L"DXF", L"dxf", {L"dxf"}},
    {120, 6, L"MB", L"mb", {L"mb"}},
    {121, 0, L"PSP", L"psp", {L"psp"}},
    {122, 6, L"DGN", L"dgn", {L"dgn"}},
    {123, 6, L"EXB", L"exb", {L"exb"}},
    {124, 6, L"JNB", L"jnb", {L"jnb"}},
    {125, 6, L"DCD", L"dcd", {L"dcd"}},
    {126, 6, L"QCD", L"qcd", {L"qcd"}},
    {127, 6, L"TCW", L"tcw", {L"tcw"}},
    {128, 1, L"QXP", L"qxp", {L"qxp"}},
    {129, 6, L"QPT", L"qpt", {L"qpt"}},
    {130, 6, L"SDR", L"sdr", {L"sdr", L"sdt"}},
    {131, 6, L"PZF", L"pzf", {L"pzf"}},
    {132, 0, L"EMF", L"emf", {L"emf"}},
    {133, 6, L"OCI", L"oci", {L"oci"}},
    {134, 6, L"ICC", L"icc", {L"icc"}},
    {135, 6, L"PCB", L"pcb", {L"pcb"}},
    {136, 6, L"TPF", L"tpf", {L"tpf"}},
    {137, 6, L"GJD", L"gjd", {L"gjd"}},
    {138, 6, L"VFB", L"vfb", {L"vfb"}},
    {139, 6, L"SLDPRT", L"sldprt", {L"sldprt"}},
    {140, 4, L"TAR", L"tar", {L"tar"}},
    {141, 4, L"ISO", L"iso", {L"iso"}},
    {142, 4, L"GHO", L"gho", {L"gho"}},
    {143, 2, L"M2T", L"m2t", {L"m2t"}},
    {144, 0, L"RAF", L"raf", {L"raf"}},
    {145, 6, L"MCB", L"mcb", {L"mcb"}},
    {146, 0, L"EPS", L"eps", {L"eps"}},
    {147, 3, L"RIFF", L"riff", {}},
    {148, 6, L"CLASS", L"class", {L"class"}},
    {149, 2, L"MOOV", L"mov", {}},
    {150, 2, L"MDAT", L"mov", {}},
    {151, 6, L"DATA", L"dat", {}},
    {161, 1, L"TXT", L"txt", {L"txt"}},
    {162, 0, L"ICO", L"ico", {L"ico"}},
    {163, 1, L"XML", L"xml", {L"xml"}},
    {164, 1, L"RTF", L"rtf", {L"rtf"}},
    {165, 1, L"H", L"h", {L"h"}},
    {166, 1, L"C", L"c", {L"c"}},
    {167, 1, L"CPP", L"cpp", {L"cpp"}},
    {168, 1, L"JAVA", L"java", {L"java"}},
    {169, 1, L"PHP", L"php", {L"php"}},
    {170, 1, L"JS", L"js", {L"js"}},
    {171, 1, L"CSS", L"css", {L"css"}},
    {172, 1, L"Word", nullptr, {}},
    {173, 1, L"Excel", nullptr, {}},
    {174, 5, L"邮件", nullptr, {L"eml"}},
    {175, 1, L"PowerPoint", nullptr, {}},
    {176, 0, L"其他图片", nullptr, {}},
    {177, 3, L"其他音频", nullptr, {}},
};
// clang-format on

static_assert(sizeof(kFileTypeRows) / sizeof(kFileTypeRows[0]) == 134, "134 ids are in use");

// The way from type to extension and back need not return to the same id: 149 gives "mov", and
// "mov" gives 67. A type can also be in one map and not in another: 174 is known by the name
// extension "eml" but has no carved extension.
struct Tables {
    std::unordered_map<std::wstring, FileTypeId> extensionToType;
    std::unordered_map<FileTypeId, std::wstring> typeToExtension;
    std::unordered_map<FileTypeId, FileTypeCategoryRow> typeCategory;

    // Goes through the rows once, in order. emplace keeps an entry that is already there, so if
    // two rows listed the same extension or id, the earlier row would win.
    Tables() {
        for (const FileTypeRow& row : kFileTypeRows) {
            for (const wchar_t* ext : row.nameExtensions) {
                if (ext) extensionToType.emplace(ext, row.id);
            }
            // Types without a carved extension get no entry, so that ExtensionOfType finds nothing
            // and MakeCarvedFileName gives them no name.
            if (row.carvedExtension) typeToExtension.emplace(row.id, row.carvedExtension);
            // Entered for each row without a condition, so that types with no extensions at all,
            // such as 172, still have a category and a folder name.
            typeCategory.emplace(row.id, FileTypeCategoryRow{row.category, row.folderName});
        }
    }
};

// Built by the first caller under the thread-safe initialisation of a function-local static; never freed.
const Tables& GetTables() {
    static const Tables* const tables = new Tables();
    return *tables;
}

// Ids whose carved files are named after the texts of their metadata record: doc, docx, xlsx, jpg, tif,
// mp3, xls, pptx, ppt.
bool TakesMetadataPrefix(FileTypeId id) {
    switch (id) {
        case 36:
        case 37:
        case 38:
        case 46:
        case 51:
        case 54:
        case 87:
        case 89:
        case 90:
            return true;
        default:
            return false;
    }
}

// One field of the record: the UTF-16 units up to the first NUL, never past the array's end even when a
// record is not terminated.
template <size_t N>
std::wstring FieldText(const char16_t (&field)[N]) {
    // The bound is tested before the unit is read, so a field filled to its last unit yields all N
    // units, and one that starts with NUL yields an empty text.
    size_t length = 0;
    while (length < N && field[length] != 0) ++length;
    return Utf16ToWide(std::u16string_view(field, length));
}

// Only these four characters are trimmed; other blanks, such as the full-width space U+3000, stay
// in the text.
bool IsTrimmed(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Strips both ends and leaves blanks inside alone. For a text of nothing but blanks, begin reaches
// end, the second loop does not run and the result is empty.
std::wstring Trim(const std::wstring& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin])) ++begin;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Adds one text and its separator to the prefix. The texts "Lab", " ", "2020" and "" in turn give
// "Lab__2020__".
void AppendField(std::wstring& prefix, const std::wstring& field) {
    std::wstring text = Trim(field);
    // Tested after trimming, so that a field of blanks leaves no separator without a text before
    // it.
    if (text.empty()) return;
    prefix += text;
    prefix += L"__";
}

// Characters that cannot stand in a Windows file name become "_", so carved names stay portable.
void ReplaceIllegalCharacters(std::wstring& text) {
    for (wchar_t& c : text) {
        // The test for c < 32 catches the control characters that Trim leaves inside a text: a
        // line break in the middle of a title becomes "_".
        if (c < 32 || std::wcschr(L"\"*/:<>?\\|", c) != nullptr) c = L'_';
    }
}

}  // namespace

// The category numbers in kFileTypeRows index this array, so changing its order renames the
// categories. The fallback 6 in CategoryOfFileType relies on the last entry being the one for
// everything else.
const wchar_t* const FileCategoryNames[7] = {L"图片", L"文档", L"视频", L"音频", L"压缩", L"邮件", L"其他"};

// The reference stays valid until the process ends, because the tables behind it are never freed.
const std::unordered_map<std::wstring, FileTypeId>& ExtensionToTypeTable() {
    return GetTables().extensionToType;
}

const std::unordered_map<FileTypeId, std::wstring>& TypeToExtensionTable() {
    return GetTables().typeToExtension;
}

const std::unordered_map<FileTypeId, FileTypeCategoryRow>& FileTypeCategoryTable() {
    return GetTables().typeCategory;
}

// Takes a bare file name, not a path. "Photo.JPG" has its last dot at 5, yields "jpg" and gives
// 46.
FileTypeId FileTypeFromName(std::wstring_view name) {
    if (name.empty()) return 0;
    const size_t dot = name.rfind(L'.');
    // A dot at the very start or end marks no extension, so ".jpg" and "photo." both give 0.
    if (dot == std::wstring_view::npos || dot == 0 || dot + 1 == name.size()) return 0;

    // Only the last extension counts: a.tar.gz looks up "gz".
    std::wstring ext(name.substr(dot + 1));
    // The keys of the table are lower case, and the lookup is exact. towlower follows the C locale
    // of the process.
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));

    const auto& table = GetTables().extensionToType;
    const auto it = table.find(ext);
    // 0 is itself a row of the table, so the answer for an unknown extension can be passed on to
    // CategoryOfFileType and FileTypeDisplayName, which give 6 and that row's folder name.
    return it == table.end() ? 0 : it->second;
}

// Gives the same empty string for an id without a row and for a row whose carved extension is
// null; a caller cannot tell the two apart.
std::wstring ExtensionOfType(FileTypeId id) {
    const auto& table = GetTables().typeToExtension;
    const auto it = table.find(id);
    return it == table.end() ? std::wstring() : it->second;
}

// For type 46 at sector 2048 the base name is "800.jpg". With a record whose author is "Lab" and
// whose date is "2020", the other texts being empty, it becomes "Lab__2020__800.jpg". The sector
// number keeps files of one type with equal texts apart.
std::wstring MakeCarvedFileName(FileTypeId id, uint64_t firstLba, const _FILE_CREATE_INFO* info) {
    // Executables found by signature are never offered for recovery.
    if (id == 74) return std::wstring();
    // An empty extension ends the work here, before a name with a bare dot at its end could be
    // made.
    const std::wstring ext = ExtensionOfType(id);
    if (ext.empty()) return std::wstring();

    // A 64-bit number takes at most 16 hexadecimal digits and the closing zero, so 24 characters
    // are enough.
    wchar_t lba[24];
    std::swprintf(lba, sizeof(lba) / sizeof(lba[0]), L"%llx", static_cast<unsigned long long>(firstLba));
    std::wstring baseName = lba;
    baseName += L'.';
    baseName += ext;

    // A record passed for any other type is ignored, and a null record is allowed for every type.
    if (info == nullptr || !TakesMetadataPrefix(id)) return baseName;

    // First, second, fourth, third: author, modifier, date, text.
    std::wstring prefix;
    AppendField(prefix, FieldText(info->Author));
    AppendField(prefix, FieldText(info->Modifier));
    AppendField(prefix, FieldText(info->Date));
    AppendField(prefix, FieldText(info->Text));
    // Only the prefix needs this: the base name is made of hexadecimal digits, a dot and an
    // extension from the table.
    ReplaceIllegalCharacters(prefix);
    return prefix + baseName;
}

// An id without a row falls into category 6, the same one as row 0, so that unknown types are
// still listed somewhere.
FileCategory CategoryOfFileType(FileTypeId id) {
    const auto& table = GetTables().typeCategory;
    const auto it = table.find(id);
    return it == table.end() ? 6 : it->second.category;
}

// Callers must be ready for null when an id has no row. The unknown type 0 does have one, so it
// gives a name.
const wchar_t* FileTypeDisplayName(FileTypeId id) {
    const auto& table = GetTables().typeCategory;
    const auto it = table.find(id);
    return it == table.end() ? nullptr : it->second.folderName;
}

// The bound is the size of FileCategoryNames; a category added there has no name here until this 7
// grows with it.
const wchar_t* FileCategoryName(FileCategory c) {
    return c < 7 ? FileCategoryNames[c] : L"";
}
