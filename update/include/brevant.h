/* libbrevant.so: the firmware update library.
 *
 * Plain C interface shared with the host program. Every export returns an integer result and
 * never lets an exception escape. Records keep their field order and widths. */
#ifndef BREVANT_H
#define BREVANT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(BREVANT_BUILD)
#    define BREVANT_API __declspec(dllexport)
#  else
#    define BREVANT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define BREVANT_API __attribute__((visibility("default")))
#else
#  define BREVANT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Firmware packages
 *
 * A package file holds several components, each a block of bytes with a small text header, and
 * ends with a 20-byte tag that proves the file is whole. The package functions need no
 * initialisation of the library and may be used on their own.
 * ------------------------------------------------------------------------------------------- */

/* An opened package. Created by IPU1_OpenPackage, freed by IPU1_ClosePackage. The package owns
 * a copy of the whole file; `header` and `first_component` point into that copy. */
typedef struct Package {
  int32_t size;                          /* file size in bytes */
  unsigned char* data;                   /* the whole file */
  int32_t component_count;               /* the number read from the package header */
  const char* header;                    /* the package header text (NUL-terminated) */
  const unsigned char* first_component;  /* the first component record */
} Package;

/* Results of the package functions besides the counts and sizes they return. */
#define IPU1_PKG_NOT_A_PACKAGE 0       /* open: unreadable, shorter than 30 bytes, no signature */
#define IPU1_PKG_DAMAGED (-1)          /* open: the tag does not match the contents */
#define IPU1_PKG_NO_SUCH_INDEX (-1)    /* index not below the component count */
#define IPU1_PKG_BUFFER_TOO_SMALL (-2) /* the component is larger than the buffer */
#define IPU1_PKG_BAD_RECORD (-3)       /* a record up to the index has a negative size, lacks the
                                          end of its header, or runs into the tag */
#define IPU1_PKG_WRITE_FAILED (-4)     /* save: the output file could not be created or written */
#define IPU1_PKG_NEGATIVE_INDEX (-999) /* index below 0 */

/* Opens the package file at `path`, reads it whole and checks its tag.
 * Returns the component count and stores a new package through `package`; 0 for a file that
 * cannot be read, is shorter than 30 bytes or lacks the signature (no package); -1 when the tag
 * does not match (no package). A package is also handed out when its header gives no count
 * (result 0) or a negative one (that count is returned); check *package to tell these apart. */
BREVANT_API int32_t IPU1_OpenPackage(const char* path, Package** package);

/* Frees a package. Always returns 1. */
BREVANT_API int32_t IPU1_ClosePackage(Package* package);

/* Size in bytes of the component at `index` (from 0). Without a buffer, only the size is
 * returned; with one, the data is copied into it when it fits in `buffer_size` bytes, else -2
 * is returned and nothing is written. Other results: -1, -3, -999 as above. */
BREVANT_API int32_t IPU1_GetComponentData(Package* package, int32_t index, void* buffer, int32_t buffer_size);

/* Writes the component at `index` to the file at `path` (an existing file is overwritten).
 * Returns the size on success; the non-positive result of IPU1_GetComponentData otherwise (a
 * size of 0 writes no file); -4 when the file cannot be created or written, in which case no
 * file is left behind. */
BREVANT_API int32_t IPU1_SaveComponentToFile(Package* package, int32_t index, const char* path);

#ifdef __cplusplus
}
#endif

#endif /* BREVANT_H */
