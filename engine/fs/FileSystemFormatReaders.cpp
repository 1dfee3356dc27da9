/*
 * Adapts the FAT, exFAT and NTFS parsers to one table of plain functions, so a caller can decode
 * directory data, file records and data runs without the parsers' own types. The directory
 * adapters parse into a local list, then move each entry into the shared brief form.
 */
#include "fs/FileSystemFormatReaders.h"

#include "core/FileTypeTable.h"
#include "fs/exfat/ExfatFormat.h"
#include "fs/fat/FatDirEntry.h"
#include "fs/ntfs/NtfsRecord.h"

namespace belkor {

namespace {

// Appends to out without clearing it; when the parser refuses the data, out is left as it was.
bool ParseFatDirectory(const uint8_t* data, uint32_t bytes, std::vector<DirEntryBrief>& out) {
    std::vector<FatDirEntry> entries;
    if (!FatParseDirEntries(data, bytes, 0, true, entries)) return false;
    for (FatDirEntry& e : entries) {
        DirEntryBrief b;
        b.firstCluster = e.firstCluster;
        b.size = e.fileSize;
        b.attributes = e.attributes;
        // Bit 0x10 marks a directory: attributes 0x30 give true, 0x20 false.
        b.directory = (e.attributes & 0x10) != 0;
        b.deleted = e.deleted != 0;
        // A deleted entry's 8.3 name lost its first character to the deletion mark.
        if (e.shortName && e.deleted && !e.name.empty() && e.name[0] == wchar_t(0xE5)) e.name[0] = L'_';
        b.name = std::move(e.name);
        b.created = e.creationTime;
        b.modified = e.writeTime;
        out.push_back(std::move(b));
    }
    return true;
}

bool ParseExfatDirectory(const uint8_t* data, uint32_t bytes, std::vector<DirEntryBrief>& out) {
    std::vector<ExfatDirEntry> entries;
    if (!ExfatParseDirEntries(data, bytes, entries)) return false;
    for (ExfatDirEntry& e : entries) {
        DirEntryBrief b;
        b.firstCluster = e.firstCluster;
        b.size = e.dataLength;
        b.attributes = e.attributes;
        b.directory = e.isDirectory != 0;
        b.deleted = e.isDeleted != 0;
        // Set for exFAT alone; the FAT adapter leaves this field at its default.
        b.usesFatChain = e.usesFatChain != 0;
        b.name = std::move(e.name);
        b.created = e.created;
        b.modified = e.modified;
        out.push_back(std::move(b));
    }
    return true;
}

bool ParseMftRecord(uint8_t* record, uint32_t bytes, uint32_t sectorsPerCluster, MftRecordFacts& out) {
    // Reset before parsing, so a refused record leaves no facts from an earlier call.
    out = MftRecordFacts{};
    NtfsFileRecord parsed;
    if (!NtfsParseMftRecord(record, bytes, 0, sectorsPerCluster, parsed)) return false;
    out.indexAllocationRuns = std::move(parsed.indexAllocationRuns);
    out.resident = parsed.resident != 0;
    out.residentData = std::move(parsed.residentData);
    return true;
}

uint32_t FileTypeOfName(std::wstring_view name) {
    return FileTypeFromName(name);
}

}  // namespace

const VolumeFormatReaders& FileSystemFormatReaders() {
    // Built once, on the first call, and valid until the program ends. The initialisers are
    // positional and must follow the member order of VolumeFormatReaders.
    static const VolumeFormatReaders readers{ParseFatDirectory, ParseExfatDirectory, ParseMftRecord,
                                             NtfsDecodeDataRuns, FileTypeOfName};
    return readers;
}

}  // namespace belkor
