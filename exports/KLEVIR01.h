/* KLEVIR01: full-text indexing and search library.
 *
 * The whole boundary of the module: 36 exported functions with C linkage,
 * __stdcall on 32-bit Windows. On Linux the module also exports the three
 * host-string functions (SysAllocStringByteLen, SysStringByteLen,
 * SysFreeString) with the semantics of the Windows automation strings, so
 * that a host can make and free the strings it hands over.
 *
 * Conventions: text is single-byte and zero-terminated; file handles are
 * 16-bit, -1 for none; a search file is a nonzero 32-bit id handed out by
 * BasLoadSearchFile. The library is not reentrant: call it from one thread.
 */
#ifndef KLEVIR01_H_
#define KLEVIR01_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define KLEVIR_CALL __stdcall
#else
#define KLEVIR_CALL
#endif

#if defined(_WIN32)
#define KLEVIR_API
#elif defined(KLEVIR_BUILDING)
#define KLEVIR_API __attribute__((visibility("default")))
#else
#define KLEVIR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A host string variable holds a HostStringValue: the address of the first
 * byte of a string whose 32-bit byte length stands just before it and which
 * is followed by two zero bytes (an automation string, BSTR on Windows).
 * Exports that hand text back replace the string held in the variable. */
#if defined(_WIN32)
typedef wchar_t *HostStringValue;
#else
typedef char *HostStringValue;
#endif
typedef HostStringValue HostString;

#if !defined(_WIN32)
/* NULL bytes: the content is left unset (zero-filled here). */
KLEVIR_API HostStringValue SysAllocStringByteLen(const char *bytes, uint32_t length);
/* 0 for NULL. */
KLEVIR_API uint32_t SysStringByteLen(HostStringValue s);
/* NULL allowed. */
KLEVIR_API void SysFreeString(HostStringValue s);
#endif

/* The limits a host has to respect. */
#define KLEVIR_MAX_HIGHEST_RECORD 524279 /* highest record number of an index */
#define KLEVIR_MAX_RECORDS 524280        /* record numbers 0 to KLEVIR_MAX_HIGHEST_RECORD */
#define KLEVIR_MAX_BLOCKS 65536          /* blocks of a search file */
#define KLEVIR_BLOCK_BYTES 512           /* bytes of a search file block */
#define KLEVIR_SEARCH_TAIL_BYTES 528     /* the two tables and the trailer behind the blocks */
#define KLEVIR_MAX_KEY_BYTES 199         /* bytes of a word usable as a key */
#define KLEVIR_FIRST_TAG_CODE 2          /* the code of the first name of a tag list */
#define KLEVIR_MAX_TAG_NAMES 124         /* names a tag list can hold (codes 2 to 125) */
#define KLEVIR_MAX_TAG_NAME_BYTES 69     /* bytes of a tag name that can match */
#define KLEVIR_SEARCH_TAG_CODES 128      /* tag codes a search can select (0 to 127) */
#define KLEVIR_MAX_GROUPS 5              /* groups of a query */
#define KLEVIR_MAX_GROUP_BYTES 199       /* bytes of one query group */
#define KLEVIR_MAX_TEXT_BYTES 29999      /* bytes of a host string plain markup takes */
#define KLEVIR_MAX_MARKUP_BYTES 19999    /* bytes tagged and ordered markup take */

/* OpenFile style flags understood by DskOpenFile. */
#define KLEVIR_OF_READ 0x0000
#define KLEVIR_OF_WRITE 0x0001
#define KLEVIR_OF_READWRITE 0x0002
#define KLEVIR_OF_CREATE 0x1000

/* Files. DskOpenFile returns the handle or -1; DskCloseFile 0 or -1. */
KLEVIR_API int32_t KLEVIR_CALL DskOpenFile(const char *name, int16_t style);
KLEVIR_API int32_t KLEVIR_CALL DskCloseFile(int16_t file);

/* Progress window. CreateIndexWindow: nonzero when created and painted.
 * VBUtl shows status string `id` (1 to 7) formatted with `value`. */
KLEVIR_API int32_t KLEVIR_CALL CreateIndexWindow(const char *title);
KLEVIR_API void KLEVIR_CALL DestroyIndexWindow(void);
KLEVIR_API void KLEVIR_CALL VBUtl(int32_t id, int32_t value);

/* Character tables: fill a 256-byte table with the defaults. */
KLEVIR_API void KLEVIR_CALL IndInitClewTable(uint8_t table[256]);
KLEVIR_API void KLEVIR_CALL IndInitNormTable(uint8_t table[256]);

/* Indexing: append one word list line per word of `text`. Tag codes of 192
 * and more write nothing. */
KLEVIR_API void KLEVIR_CALL IndSaveRecord(const uint8_t *clew, const uint8_t *norm, int16_t file,
                                          const char *text, uint8_t tagCode, int32_t record,
                                          int32_t highest);
/* Tag names, each followed by 0xFF; returns the number of names plus 2.
 * At most 124 names are kept (codes 2 to 125). */
KLEVIR_API int32_t KLEVIR_CALL IndInitTagTable(const char *tagList);
KLEVIR_API void KLEVIR_CALL IndSaveTaggedRecord(const uint8_t *clew, const uint8_t *norm,
                                                int16_t file, const char *text, int32_t record,
                                                int32_t highest);

/* Sorting: sorts inFile into outFile and deletes inFile; 0 or 1. */
KLEVIR_API int32_t KLEVIR_CALL FastSort(const char *inFile, const char *outFile);

/* Building: 0 on success, -1 on failure. Closes `wordList` in every case. */
KLEVIR_API int16_t KLEVIR_CALL IndCreateIndex(const char *searchFileName, const uint8_t *norm,
                                              const uint8_t *clew, int16_t wordList,
                                              int32_t highest);

/* Search state. BasLoadSearchFile: 0 and a new id in *searchFile, or 1.
 * A file that is not a search file (shorter than 2 blocks plus the 528-byte
 * tail, a size that is not 512 * B + 528, shareBits above 8, countBits or
 * recordBits above 32, levelCount below 1, mapBytes 0) is refused before
 * anything is allocated: 1, nothing stored, the handle left open for the
 * host to close, as when memory runs out at the first allocation. When a
 * later allocation fails, the handle is closed with the partly built search
 * file. Every load empties the tag table. File -1 makes a search file
 * without a file, with the default tables, for BasPrepareDefinedSearch and
 * the markup only: the search and navigation exports give 0 (-1 for "none")
 * on it, as on an unknown or destroyed id. BasSetSearchTag ignores tags
 * outside 0 to 127. */
KLEVIR_API int16_t KLEVIR_CALL BasLoadSearchFile(int16_t file, int32_t *searchFile);
KLEVIR_API void KLEVIR_CALL BasDestroySearchFile(int32_t searchFile);
KLEVIR_API void KLEVIR_CALL BasInitSearchArea(uint8_t area[128], int16_t value);
KLEVIR_API void KLEVIR_CALL BasSetSearchTag(uint8_t area[128], int16_t tag, uint8_t value);

/* Queries. */
KLEVIR_API int16_t KLEVIR_CALL BasMakeSearch(int32_t sf, const char *query,
                                             const uint8_t area[128]);
KLEVIR_API int16_t KLEVIR_CALL BasAppendSearch(int32_t sf, const char *query,
                                               const uint8_t area[128]);
KLEVIR_API void KLEVIR_CALL BasPrepareDefinedSearch(int32_t sf, const char *query,
                                                    const uint8_t area[128], int32_t keepRaw);

/* Match navigation and bit editing. */
KLEVIR_API int32_t KLEVIR_CALL BasFirstOccurMatch(int32_t sf, int32_t *position);
KLEVIR_API int16_t KLEVIR_CALL BasNextOccurMatch(int32_t sf, int32_t *position);
KLEVIR_API int16_t KLEVIR_CALL BasPrevOccurMatch(int32_t sf, int32_t *position);
KLEVIR_API int32_t KLEVIR_CALL BasQMatches(int32_t sf);
KLEVIR_API int32_t KLEVIR_CALL BasSetMatchNumber(int32_t sf, int32_t n);
KLEVIR_API void KLEVIR_CALL BasSetSearchPageLow(int32_t sf, int32_t record);
KLEVIR_API int32_t KLEVIR_CALL IntQSearchPage(int32_t sf, int32_t record);
KLEVIR_API void KLEVIR_CALL IntInsertPageAddress(int32_t sf, int32_t record);
KLEVIR_API void KLEVIR_CALL IntMakeEmptySearch(int32_t sf, int16_t fill);

/* Markup. */
KLEVIR_API int16_t KLEVIR_CALL BasMarkUpTextMatch(int32_t sf, HostString *text,
                                                  const char *openMark, const char *closeMark);
KLEVIR_API void KLEVIR_CALL IndTest(int32_t unused);
KLEVIR_API int16_t KLEVIR_CALL BasMarkUpTaggedTextMatch(int32_t sf, HostString *text,
                                                        const char *openMark,
                                                        const char *closeMark);
KLEVIR_API int16_t KLEVIR_CALL BasOrderTextMatch(int32_t sf, HostString *text,
                                                 const char *openMark, const char *closeMark,
                                                 int16_t inOrder, int16_t maxGap,
                                                 int16_t rawWords);

/* Host utilities. */
KLEVIR_API int16_t KLEVIR_CALL ImportOneEntry(HostString *text, int16_t file, int16_t convert);
KLEVIR_API void KLEVIR_CALL ConvertHTMLText(HostString *text);
KLEVIR_API int32_t KLEVIR_CALL GetTagPos(const char *text, int32_t pos);
KLEVIR_API int16_t KLEVIR_CALL SelectFont(HostString *faceName, int16_t *size, int32_t *colour,
                                          int16_t *bold, int16_t *italic, int16_t *underline);

#ifdef __cplusplus
}
#endif

#endif /* KLEVIR01_H_ */
