/*
 * Turns file-type ids into short names, display categories and icon names. One hand-written list
 * is the source; the first lookup builds from it a map by id and the id lists per category. Icon
 * names are put together from a stem per category, with a small map of exceptions that is asked
 * first. Ids that the table lacks are not errors: they get the last category, its icons and the
 * text for unknown. All tables are function-local statics, so the references handed out stay valid
 * while the program runs.
 */
#include "filetype/FileTypeNames.h"

#include "names/TranslateText.h"

// The order of the rows matters, since idsByCategory takes it over; the ids themselves are neither
// sorted nor contiguous. Each id should appear once: a repeated one would keep only its last name
// in byId but be listed twice.
const std::vector<FileTypeNameEntry>& FileTypeNameList() {
    static const std::vector<FileTypeNameEntry> list = {
        // pictures
        {44, 0, L"PNG"},
        {45, 0, L"GIF"},
        {46, 0, L"JPG"},
        {47, 0, L"PSD"},
        {48, 0, L"BMP"},
        {49, 0, L"CR2"},
        {50, 0, L"RAW"},
        {51, 0, L"TIF"},
        {52, 0, L"DNG"},
        {92, 0, L"NEF"},
        {98, 0, L"PEF"},
        {99, 0, L"CRW"},
        {100, 0, L"X3F"},
        {101, 0, L"SR2"},
        {102, 0, L"MEF"},
        {103, 0, L"ARW"},
        {104, 0, L"ORF"},
        {144, 0, L"RAF"},
        {162, 0, L"ICO"},
        {76, 0, L"WMF"},
        {132, 0, L"EMF"},
        {83, 0, L"AI"},
        {118, 0, L"CDR"},
        {121, 0, L"PSP"},
        {146, 0, L"EPS"},
        {116, 0, L"ABR"},
        {176, 0, L"其他图片"},
        // documents
        {36, 1, L"DOC"},
        {37, 1, L"DOCX"},
        {87, 1, L"XLS"},
        {38, 1, L"XLSX"},
        {90, 1, L"PPT"},
        {89, 1, L"PPTX"},
        {40, 1, L"PDF"},
        {39, 1, L"CHM"},
        {41, 1, L"HLP"},
        {42, 1, L"PUB"},
        {43, 1, L"MHT"},
        {77, 1, L"MDB"},
        {78, 1, L"ACCDB"},
        {79, 1, L"HTML"},
        {164, 1, L"RTF"},
        {161, 1, L"TXT"},
        {163, 1, L"XML"},
        {94, 1, L"XPS"},
        {97, 1, L"ONE"},
        {96, 1, L"VSD"},
        {91, 1, L"MPP"},
        {95, 1, L"RPT"},
        {93, 1, L"P65"},
        {172, 1, L"Word"},
        {173, 1, L"Excel"},
        {175, 1, L"PowerPoint"},
        {80, 1, L"DSW"},
        {81, 1, L"SLN"},
        {128, 1, L"QXP"},
        {165, 1, L"H"},
        {166, 1, L"C"},
        {167, 1, L"CPP"},
        {168, 1, L"JAVA"},
        {169, 1, L"PHP"},
        {170, 1, L"JS"},
        {171, 1, L"CSS"},
        // video
        {64, 2, L"FLV"},
        {66, 2, L"RMVB"},
        {67, 2, L"MOV"},
        {68, 2, L"3GP"},
        {71, 2, L"M4V"},
        {72, 2, L"MP4"},
        {73, 2, L"AVI"},
        {82, 2, L"MPG"},
        {86, 2, L"MKV"},
        {88, 2, L"MTS"},
        {109, 2, L"3G2"},
        {113, 2, L"WTV"},
        {114, 2, L"MXF"},
        {115, 2, L"VDAT"},
        {108, 2, L"WMV"},
        {143, 2, L"M2T"},
        {110, 2, L"WRF"},
        {111, 2, L"SWI"},
        {112, 2, L"FLA"},
        {149, 2, L"MOOV"},
        {150, 2, L"MDAT"},
        // audio
        {53, 3, L"WAV"},
        {54, 3, L"MP3"},
        {55, 3, L"OGG"},
        {56, 3, L"APE"},
        {57, 3, L"MID"},
        {58, 3, L"RA"},
        {59, 3, L"WMA"},
        {69, 3, L"M4A"},
        {70, 3, L"AMR"},
        {105, 3, L"AU"},
        {106, 3, L"AIF"},
        {107, 3, L"MMF"},
        {65, 3, L"RAM"},
        {147, 3, L"RIFF"},
        {177, 3, L"其他音频"},
        // archives
        {60, 4, L"7Z"},
        {61, 4, L"ZIP"},
        {62, 4, L"RAR"},
        {63, 4, L"JAR"},
        {140, 4, L"TAR"},
        {141, 4, L"ISO"},
        {142, 4, L"GHO"},
        {84, 4, L"CAB"},
        // email
        {174, 5, L"邮件"},
        // other
        {74, 6, L"EXE"},
        {75, 6, L"DWG"},
        {85, 6, L"ANI"},
        {117, 6, L"MAX"},
        {119, 6, L"DXF"},
        {120, 6, L"MB"},
        {122, 6, L"DGN"},
        {123, 6, L"EXB"},
        {124, 6, L"JNB"},
        {125, 6, L"DCD"},
        {126, 6, L"QCD"},
        {127, 6, L"TCW"},
        {129, 6, L"QPT"},
        {130, 6, L"SDR"},
        {131, 6, L"PZF"},
        {133, 6, L"OCI"},
        {134, 6, L"ICC"},
        {135, 6, L"PCB"},
        {136, 6, L"TPF"},
        {137, 6, L"GJD"},
        {138, 6, L"VFB"},
        {139, 6, L"SLDPRT"},
        {145, 6, L"MCB"},
        {148, 6, L"CLASS"},
        {151, 6, L"DATA"},
        {0, 6, L"未知"},
    };
    return list;
}

const FileTypeNameTable& GetFileTypeNameTable() {
    // The initializer of a local static runs once even when several threads arrive together, so
    // the table is complete before anyone reads it.
    static const FileTypeNameTable table = [] {
        FileTypeNameTable t;
        for (const FileTypeNameEntry& e : FileTypeNameList()) {
            // Only the pointer is stored; it refers to a string literal, which outlives the table.
            t.byId[e.id] = {e.category, e.name};
            // The category is used as an array index next, so a row outside 0 to 6 would be found
            // by id but appear in no list.
            if (e.category >= 0 && e.category < kFileCategoryCount)
                t.idsByCategory[e.category].push_back(e.id);
        }
        return t;
    }();
    return table;
}

const wchar_t* GetFileTypeName(int32_t id) {
    const auto& byId = GetFileTypeNameTable().byId;
    const auto it = byId.find(id);
    // The pair holds category first and name second, so the name is second.second.
    return it == byId.end() ? nullptr : it->second.second;
}

std::wstring GetTypeDisplayName(bool isFolder, int32_t id) {
    if (isFolder) return TranslateText(L"文件夹");
    const wchar_t* name = GetFileTypeName(id);
    // An id without a row gets the same text as id 0, whose row carries that name.
    return TranslateText(name ? name : L"未知");
}

// The result lies between 0 and 6 for whatever id is given, so callers can use it as an index
// unchecked, as IconsOf does. Example: 40 (PDF) gives 1, while an id without a row gives 7 - 1 =
// 6.
int32_t GetFileTypeDisplayCategory(int32_t id) {
    const auto& byId = GetFileTypeNameTable().byId;
    const auto found = byId.find(id);
    if (found == byId.end() || found->second.first < 0 || found->second.first >= kFileCategoryCount)
        return kFileCategoryCount - 1;
    return found->second.first;
}

namespace {

struct IconNames {
    std::wstring list, tile, preview;
};

// The stem is appended to three fixed prefixes: "pdf" gives "page_scan_ic_scan_list_pdf" for the
// list, and likewise for flatten and preview. Every resulting name must exist in the skin under
// exactly this spelling.
IconNames CategoryIcons(const wchar_t* stem) {
    return {std::wstring(L"page_scan_ic_scan_list_") + stem,
            std::wstring(L"page_scan_ic_scan_flatten_") + stem,
            std::wstring(L"page_scan_ic_scan_preview_") + stem};
}

const IconNames& IconsOf(int32_t typeId) {
    // The position is the category number, so the order must follow the categories: index 1,
    // documents, has the stem "word" and index 6 "unknown". A new category needs an entry here
    // too, or its names would be empty.
    static const IconNames byCategory[kFileCategoryCount] = {
        CategoryIcons(L"image"),   CategoryIcons(L"word"),       CategoryIcons(L"video"),
        CategoryIcons(L"audio"),   CategoryIcons(L"compressed"), CategoryIcons(L"email"),
        CategoryIcons(L"unknown"),
    };
    // Document types whose own icon is more telling than the category's.
    static const std::unordered_map<int32_t, IconNames> overrides = [] {
        std::unordered_map<int32_t, IconNames> map;
        map[40] = CategoryIcons(L"pdf");
        // The ids are the group row and the two file formats, here Excel, XLSX and XLS. Without an
        // entry they would fall back to the "word" icon of the documents category.
        for (int32_t id : {173, 38, 87}) map[id] = CategoryIcons(L"excel");
        for (int32_t id : {175, 90, 89}) map[id] = CategoryIcons(L"ppt");
        for (int32_t id : {172, 36, 37}) map[id] = CategoryIcons(L"word");
        return map;
    }();
    const auto found = overrides.find(typeId);
    // The exception wins over the category: 38 (XLSX) gives the "excel" names, while 161 (TXT) has
    // no entry and gets "word" through category 1.
    return found != overrides.end() ? found->second : byCategory[GetFileTypeDisplayCategory(typeId)];
}

}  // namespace

// The reference points into the static tables of IconsOf, so callers may keep it without copying.
const std::wstring& GetListTypeIconName(int32_t typeId) {
    return IconsOf(typeId).list;
}

const std::wstring& GetTileTypeIconName(int32_t typeId) {
    return IconsOf(typeId).tile;
}

const std::wstring& GetPreviewTypeIconName(int32_t typeId) {
    return IconsOf(typeId).preview;
}
