// TiffCopy.h: a TIFF page copied as stored, and what a JPEG-compressed
// page's tables say of its quality, for the TIFF reader and writer only.
//
// A page is copied as its strips or tiles are stored (the compressed bytes,
// read straight from the file in pieces, so that a page stored as one strip
// takes no more memory than any other) with the tags that say how to read
// them: size, samples, photometric, compression and its tables, planes,
// inks, YCbCr coding, rows per strip or tile size. What the page carries
// besides (texts, EXIF, resolution, profile) is the writer's own business.
#ifndef FR_CODECS_TIFF_TIFFCOPY_H
#define FR_CODECS_TIFF_TIFFCOPY_H

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace fr::codecs {

// Sets on `out`, whose current page has no strip written yet, the tags of
// `in`'s current directory that say how its strips or tiles are stored.
void CopyStorageTags(TIFF* in, TIFF* out);

// Appends the strips or tiles of `in`'s current directory, read from
// `file` (the file under `in`, `fileBytes` long), to `out`'s current page
// as they are stored. False with a reason for data past the end of the
// file or that cannot be read or written.
bool CopyStoredData(TIFF* in, std::FILE* file, std::uint64_t fileBytes, TIFF* out,
                    std::string* error);

// Bytes of the strips or tiles of `in`'s current directory together; false
// when one of them runs past `fileBytes` (the page cannot be copied).
bool StoredDataBytes(TIFF* in, std::uint64_t fileBytes, std::uint64_t* bytes);

// The quality (1..100) that the luma quantisation table of a
// JPEG-compressed page's JPEGTables tag was scaled from; 0 when the page
// has no such table.
int TiffJpegQuality(TIFF* tif);

}  // namespace fr::codecs

#endif  // FR_CODECS_TIFF_TIFFCOPY_H
