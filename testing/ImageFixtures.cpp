// ImageFixtures.cpp: test images through libtiff, libpng and libjpeg directly.
#include "testing/ImageFixtures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <jpeglib.h>

#include "samplegen/SamplePage.h"

#ifndef FR_TEST_DEFRINGE
#error "the build sets FR_TEST_DEFRINGE to the program's path"
#endif

namespace fixtures {
namespace fs = std::filesystem;

// Each page becomes one TIFF directory: tags first, then pixels, then TIFFWriteDirectory, which
// ends the page and clears the way for the next one's tags. The ASSERT macros return from the
// function, which is why it is void.
void WriteTiff(const fs::path& path, const std::vector<TiffPage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tif, nullptr) << path;
  for (const TiffPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The photometric tag accounts for only one or three samples here, so the additional one is
    // declared as alpha that has not been multiplied into the colours.
    if (p.samples == 4 || p.samples == 2) {  // RGBA or gray and alpha
      const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // A missing yres takes the value of xres: 300 and 0 are written as 300 by 300. Without xres no
    // resolution tag is written at all, whatever yres holds.
    if (p.xres > 0.0f) {
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xres);
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yres > 0.0f ? p.yres : p.xres);
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.unit);
    }
    if (!p.icc.empty()) {
      TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(p.icc.size()), p.icc.data());
    }
    if (!p.colormap.empty()) {
      // The map holds all reds, then all greens, then all blues, and libtiff wants a pointer to
      // each part. With 8 bits there are 768 entries, so n is 256.
      const std::size_t n = p.colormap.size() / 3;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n,
                   p.colormap.data() + 2 * n);
    }
    // Lines are padded to whole bytes: 10 one-bit gray pixels give (10 + 7) / 8 = 2 bytes.
    const std::size_t line = (std::size_t{p.width} * p.samples * p.bits + 7) / 8;
    if (p.tile != 0) {
      // Tiles overhang the page at the right and bottom edges.
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tile);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tile);
      // No rounding up is needed: a side that is a multiple of 16 fills whole bytes even at one
      // bit per pixel, where 16 pixels take 2 bytes.
      const std::size_t tileLine = std::size_t{p.tile} * p.samples * p.bits / 8;
      std::vector<unsigned char> tile(tileLine * p.tile);
      for (std::uint32_t ty = 0; ty < p.height; ty += p.tile) {
        for (std::uint32_t tx = 0; tx < p.width; tx += p.tile) {
          // The buffer is reused, so it is cleared to keep pixels of the previous tile out of the
          // overhang.
          std::fill(tile.begin(), tile.end(), 0);
          const std::size_t offset = std::size_t{tx} * p.samples * p.bits / 8;
          for (std::uint32_t r = 0; r < p.tile && ty + r < p.height; ++r) {
            // The last tile of a row copies only what the page still has. For 40 RGB pixels and
            // tiles of 16, line is 120 and tileLine 48; the tile at tx = 32 starts at byte 96 and
            // copies 24.
            const std::size_t n = std::min(tileLine, line - offset);
            std::copy_n(p.data.begin() + (ty + r) * line + offset, n, tile.begin() + r * tileLine);
          }
          ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
        }
      }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 7u);  // several strips, a short last one
      // libtiff takes a non-const buffer and may change it while encoding, so each line goes
      // through a copy and p.data stays as it was.
      std::vector<unsigned char> row(line);
      for (std::uint32_t y = 0; y < p.height; ++y) {
        std::copy_n(p.data.begin() + y * line, line, row.begin());
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), y, 0), 0);
      }
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
  }
  TIFFClose(tif);
}

void WriteTaggedTiff(const fs::path& path, std::uint32_t width, std::uint32_t height,
                     const std::function<void(TIFF*)>& tags) {
  const std::vector<unsigned char> rgb = SampleRgb(width, height, 300);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr) << path;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // The callback must run before the first scanline, because libtiff fixes the layout of the page
  // when writing starts. It may also replace the tags set above.
  tags(t);
  for (std::uint32_t y = 0; y < height; ++y) {
    TIFFWriteScanline(t, const_cast<unsigned char*>(rgb.data() + std::size_t{y} * width * 3), y, 0);
  }
  TIFFClose(t);
}

// TIFFOpen has already loaded the first directory, so the loop tests TIFFReadDirectory at its end;
// that call answers 0 after the last page. The ASSERT macros do not work in a function that
// returns a value, hence ADD_FAILURE.
std::vector<TiffPage> ReadTiff(const fs::path& path) {
  std::vector<TiffPage> pages;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return pages;
  }
  do {
    TiffPage p;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.height);
    // For an absent tag the Defaulted form gives the TIFF default, such as 1 sample or 1 bit.
    // Plain TIFFGetField would leave the 3 and 8 that TiffPage starts with.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &p.compression);
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres)) p.xres = 0.0f;
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres)) p.yres = 0.0f;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &p.unit);
    std::uint32_t iccBytes = 0;
    void* icc = nullptr;
    // The profile memory belongs to libtiff and does not outlast the directory, so the bytes are
    // copied.
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc != nullptr) {
      p.icc.assign(static_cast<unsigned char*>(icc), static_cast<unsigned char*>(icc) + iccBytes);
    }
    // This makes libtiff's JPEG codec hand out RGB, while p.photometric still reports YCbCr as
    // stored. It has to be set before any pixels are read.
    if (p.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const std::size_t line = (std::size_t{p.width} * p.samples * p.bits + 7) / 8;
    p.data.resize(line * p.height);
    if (TIFFIsTiled(tif)) {
      // Square tiles of whole bytes, as WriteTiff makes them.
      TIFFGetField(tif, TIFFTAG_TILEWIDTH, &p.tile);
      const std::size_t tileLine = std::size_t{p.tile} * p.samples * p.bits / 8;
      std::vector<unsigned char> tile(static_cast<std::size_t>(TIFFTileSize64(tif)));
      for (std::uint32_t ty = 0; ty < p.height; ty += p.tile) {
        for (std::uint32_t tx = 0; tx < p.width; tx += p.tile) {
          if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) ADD_FAILURE() << "tile " << path;
          const std::size_t at = std::size_t{tx} * p.samples * p.bits / 8;
          // The part of a tile that overhangs the right edge is cut off here; the row loop below
          // cuts off the bottom.
          const std::size_t bytes = std::min(tileLine, line - at);
          for (std::uint32_t r = 0; r < p.tile && ty + r < p.height; ++r) {
            std::memcpy(p.data.data() + (ty + r) * line + at, tile.data() + r * tileLine, bytes);
          }
        }
      }
      pages.push_back(std::move(p));
      // In a do-while loop continue jumps to the condition, so the next directory is still read.
      continue;
    }
    for (std::uint32_t y = 0; y < p.height; ++y) {
      if (TIFFReadScanline(tif, p.data.data() + y * line, y, 0) < 0) {
        ADD_FAILURE() << "cannot read line " << y << " of " << path;
        // The page is still added after a failed line; the lines after it stay zero from the
        // resize.
        break;
      }
    }
    pages.push_back(std::move(p));
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pages;
}

namespace {

// libpng and libjpeg jump out on errors: these frames hold no C++ objects.
bool pngWrite(std::FILE* file, const PngImage* image, png_text* texts, int textCount) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // An error in a libpng call below lands here with a nonzero value. The file stays open, since
  // the caller opened it and closes it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image->width, image->height, image->depth, image->colourType,
               image->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image->perMetre != 0) {
    png_set_pHYs(png, info, image->perMetre, image->perMetre, PNG_RESOLUTION_METER);
  }
  if (image->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(image->palette.data()),
                 static_cast<int>(image->palette.size() / 3));
  }
  if (textCount > 0) png_set_text(png, info, texts, textCount);
  png_write_info(png, info);
  const std::size_t line = png_get_rowbytes(png, info);
  // An Adam7 image takes seven passes. Each pass is given every full row, and libpng picks the
  // pixels that belong to it.
  const int passes = image->interlaced ? png_set_interlace_handling(png) : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < image->height; ++y)
      png_write_row(png, image->data.data() + y * line);
  }
  // png_write_info has already run, so this chunk is left for png_write_end to write.
  if (!image->trailingExif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(image->trailingExif.size()),
                   const_cast<png_bytep>(image->trailingExif.data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The vectors being filled belong to the caller's image, so a jump back to setjmp skips no
// destructor. After an error the image keeps what was read up to then.
bool pngRead(std::FILE* file, PngImage* image) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &image->width, &image->height, &image->depth, &image->colourType,
               &interlace, nullptr, nullptr);
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = 0;
  // A pHYs chunk without the metre unit gives only an aspect ratio, so perMetre stays 0.
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) image->perMetre = x;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep icc = nullptr;
  png_uint_32 iccBytes = 0;
  if (png_get_iCCP(png, info, &name, &compression, &icc, &iccBytes))
    image->icc.assign(icc, icc + iccBytes);
  png_textp texts = nullptr;
  const int textCount = png_get_text(png, info, &texts, nullptr);
  // libpng marks tEXt with -1, zTXt with 0 and iTXt with 1 or 2, so the comparison below is true
  // for iTXt alone, compressed or not.
  for (int i = 0; i < textCount; ++i) {
    image->texts.push_back(
        {texts[i].key, texts[i].text, texts[i].compression >= PNG_ITXT_COMPRESSION_NONE});
  }
  image->interlaced = interlace != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  image->data.resize(png_get_rowbytes(png, info) * image->height);
  const std::size_t line = png_get_rowbytes(png, info);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t r = 0; r < image->height; ++r)
      png_read_row(png, image->data.data() + r * line, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// The manager must stay the first member: libjpeg knows only its address, and jpegExit casts that
// back to the whole struct to find the jump buffer.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return. Its default handler would end the test
// program; this one jumps to the setjmp of the running jpegWrite or jpegRead.
[[noreturn]] void jpegExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

bool jpegWrite(std::FILE* file, const JpegImage* image) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  // The error manager has to be in place before jpeg_create_compress, which can itself report an
  // error.
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = image->width;
  cinfo.image_height = image->height;
  cinfo.input_components = image->components;
  cinfo.in_color_space = image->components == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // The defaults depend on in_color_space, so that is set first. They also reset sampling and
  // density, so the image's own values must follow this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, image->quality, TRUE);
  // Only the luma factors are changed and the chroma components keep their default of 1 by 1. Luma
  // 2, 1 thus gives 4:2:2, and 1, 1 gives 4:4:4.
  if (image->components == 3) {
    cinfo.comp_info[0].h_samp_factor = image->lumaH;
    cinfo.comp_info[0].v_samp_factor = image->lumaV;
  }
  if (image->progressive) jpeg_simple_progression(&cinfo);
  cinfo.density_unit = static_cast<UINT8>(image->densityUnit);
  cinfo.X_density = image->xDensity;
  cinfo.Y_density = image->yDensity;
  jpeg_start_compress(&cinfo, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  for (const auto& [code, bytes] : image->markers) {
    jpeg_write_marker(&cinfo, code, bytes.data(), static_cast<unsigned int>(bytes.size()));
  }
  const std::size_t line = std::size_t{image->width} * image->components;
  // jpeg_write_scanlines advances next_scanline, which serves as both loop counter and row index.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image->data.data() + cinfo.next_scanline * line);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

bool jpegRead(std::FILE* file, JpegImage* image) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpegExit;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  // libjpeg drops these markers unless asked to keep them before jpeg_read_header. The limit
  // 0xFFFF covers any marker, whose length field has 16 bits. APP2 is kept for
  // jpeg_read_icc_profile.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  for (int code : {JPEG_APP0 + 1, JPEG_APP0 + 13, static_cast<int>(JPEG_COM)}) {
    jpeg_save_markers(&cinfo, code, 0xFFFF);
  }
  jpeg_read_header(&cinfo, TRUE);
  // APP2 is left out of the list because a profile may be split over several such markers; it is
  // joined into image->icc further down.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2) {
      image->markers.emplace_back(m->marker,
                                  std::vector<unsigned char>(m->data, m->data + m->data_length));
    }
  }
  if (cinfo.quant_tbl_ptrs[0] != nullptr) {
    image->lumaTable.assign(cinfo.quant_tbl_ptrs[0]->quantval,
                            cinfo.quant_tbl_ptrs[0]->quantval + 64);
  }
  image->lumaH = cinfo.comp_info[0].h_samp_factor;
  image->lumaV = cinfo.comp_info[0].v_samp_factor;
  JOCTET* icc = nullptr;
  unsigned int iccBytes = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &iccBytes)) image->icc.assign(icc, icc + iccBytes);
  // jpeg_read_icc_profile allocates the block with malloc and leaves it to the caller. Without a
  // profile the pointer is still null, which free ignores.
  std::free(icc);
  image->width = cinfo.image_width;
  image->height = cinfo.image_height;
  image->components = cinfo.num_components;
  image->densityUnit = cinfo.density_unit;
  image->xDensity = cinfo.X_density;
  image->yDensity = cinfo.Y_density;
  // This asks whether the file has more than one scan, so a sequential file with separate scans
  // per component also counts. It is valid once the header has been read.
  image->progressive = jpeg_has_multiple_scans(&cinfo);
  jpeg_start_decompress(&cinfo);
  // The output dimensions are final only after jpeg_start_decompress, so the buffer is sized here
  // and not from the header fields.
  image->data.resize(std::size_t{cinfo.output_width} * cinfo.output_components *
                     cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image->data.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width *
                                            cinfo.output_components;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Inside single quotes the shell treats every character literally except the quote itself. That
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string readText(const fs::path& path) {
  const std::vector<unsigned char> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The text records are built here because pngWrite may be left by a jump and must not own a
// vector. They only point into image.texts, which outlives the call.
void WritePng(const fs::path& path, const PngImage& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::vector<png_text> texts;
  for (const PngImage::Text& t : image.texts) {
    png_text record{};
    record.compression = t.international ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
    record.key = const_cast<png_charp>(t.keyword.c_str());
    record.text = const_cast<png_charp>(t.text.c_str());
    texts.push_back(record);
  }
  const bool ok = pngWrite(file, &image, texts.data(), static_cast<int>(texts.size()));
  // The file is closed before the assertion, which would return from the function on failure.
  std::fclose(file);
  ASSERT_TRUE(ok) << path;
}

PngImage ReadPng(const fs::path& path) {
  PngImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  // A null file ends the condition early, so pngRead is never given one.
  if (file == nullptr || !pngRead(file, &image)) ADD_FAILURE() << "cannot read " << path;
  if (file != nullptr) std::fclose(file);
  return image;
}

void WriteJpeg(const fs::path& path, const JpegImage& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  const bool ok = jpegWrite(file, &image);
  std::fclose(file);
  ASSERT_TRUE(ok) << path;
}

JpegImage ReadJpeg(const fs::path& path) {
  JpegImage image;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr || !jpegRead(file, &image)) ADD_FAILURE() << "cannot read " << path;
  if (file != nullptr) std::fclose(file);
  return image;
}

// The layout is a 128-byte header, the tag count at 128, one tag entry at 132 and its data at 144.
// The entry gives offset 144 and size 20: a 4-byte type, 4 zero bytes and the 12 bytes of the
// white point. Filler starts at 164.
std::vector<unsigned char> RgbIccProfile() {
  // Header, one tag (the white point) and filler: libpng's reader refuses
  // profiles that compress too well, as an all-zero one would.
  std::vector<unsigned char> p(400, 0);
  auto put = [&p](std::size_t at, const char* four) { std::copy_n(four, 4, p.begin() + at); };
  // ICC numbers are big-endian: the size 400 is stored as 00 00 01 90.
  auto put32 = [&p](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
  };
  // X, Y and Z as signed fixed-point numbers with 16 fraction bits: 0xF6D6 / 65536 is about
  // 0.9642, then 1.0, and 0xD32D / 65536 is about 0.8249.
  const unsigned char d50[12] = {0x00, 0x00, 0xF6, 0xD6, 0x00, 0x01,
                                 0x00, 0x00, 0x00, 0x00, 0xD3, 0x2D};
  put32(0, static_cast<std::uint32_t>(p.size()));
  put32(8, 0x02100000u);  // version 2.1
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  std::copy_n(d50, 12, p.begin() + 68);
  put32(128, 1);
  put(132, "wtpt");
  put32(136, 144);
  put32(140, 20);
  put(144, "XYZ ");
  std::copy_n(d50, 12, p.begin() + 152);
  // The fixed start value makes the filler the same on every run. Bits 16 to 23 are used because
  // the low bits of such a generator repeat after a short cycle.
  std::uint32_t x = 12345;
  for (std::size_t i = 164; i < p.size(); ++i) {
    x = x * 1103515245u + 12345u;
    p[i] = static_cast<unsigned char>(x >> 16);
  }
  return p;
}

void WritePpm(const fs::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<unsigned char>& rgb) {
  // The maximum value 255 means one byte per sample. The size of rgb is not checked, so it must
  // hold width * height * 3 bytes.
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<unsigned char> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgb.begin(), rgb.end());
  WriteBytes(path, bytes);
}

std::vector<unsigned char> SampleRgb(std::uint32_t width, std::uint32_t height, unsigned dpi,
                                     std::uint64_t seed) {
  samplegen::SamplePageParams params;
  params.width = width;
  params.height = height;
  params.dpi = dpi;
  params.seed = seed;
  // Lines are packed without fill bytes, so the stride passed to the renderer is exactly width *
  // 3.
  std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
  samplegen::renderSamplePage(params, rgb.data(), std::size_t{width} * 3);
  return rgb;
}

// A file that cannot be opened gives an empty vector without failing the test, so readText turns a
// missing capture file into an empty string.
std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  unsigned char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  // An empty vector may have a null data pointer, so fwrite is skipped for it and an empty file is
  // left.
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // result counts too, since buffered bytes may fail only when they are flushed.
  ASSERT_TRUE(std::fclose(file) == 0 && ok) << path;
}

// The redirections are opened after the cd, so dir must be an absolute path. The prefix goes in
// unquoted, as shell text, and a limit set there also holds for the rest of the line.
RunResult RunDefringe(const fs::path& dir, const std::vector<std::string>& args,
                      const std::string& shellPrefix) {
  // The capture files go beside dir, not into it, so they do not mix with the files the program
  // works on.
  const fs::path capture = dir.parent_path();
  std::string command =
      shellPrefix + "cd " + quote(dir.string()) + " && " + quote(FR_TEST_DEFRINGE);
  for (const std::string& a : args) command += " " + quote(a);
  // The redirections belong to the program alone. The shell then writes its $? to a file; for a
  // program ended by a signal that is 128 plus the signal number, such as 134 for SIGABRT.
  command += " >" + quote((capture / "stdout").string()) + " 2>" +
             quote((capture / "stderr").string()) + "; echo $? >" +
             quote((capture / "status").string());
  RunResult result;
  // The line's own status is that of the final echo, not of the program. A nonzero value means the
  // status was not recorded, so the result keeps its -1.
  if (std::system(command.c_str()) != 0) return result;
  result.out = readText(capture / "stdout");
  result.err = readText(capture / "stderr");
  result.status = std::atoi(readText(capture / "status").c_str());
  return result;
}

}  // namespace fixtures
