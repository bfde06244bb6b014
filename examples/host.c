/* host.c: the whole road of a host through KLEVIR01.h.
 *
 * Imports three entries from an entry file, indexes them as tagged records
 * into a word list, sorts it, builds a search file, runs queries (words,
 * negation, a field, a word group, a reference) and marks up matches in
 * tagged text, plain text and with an order condition. Every step checks
 * what it gets; the program ends with status 0 only when all of it holds.
 *
 * Linux: link with libKLEVIR01.so (the module also supplies the host-string
 * functions). 32-bit Windows: the program loads KLEVIR01.dll at run time
 * with LoadLibraryA and GetProcAddress, as a desktop host does, and uses
 * the system's automation strings. Run it in a folder it may write to; it
 * removes the files it makes.
 *
 *   klevir_host [PATH-OF-KLEVIR01.dll]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KLEVIR01.h"

#if defined(_WIN32)
#include <windows.h>
#include <oleauto.h>
#endif

/* The exports this host uses, as function pointers: taken from the linked
 * module on Linux, looked up by name in the DLL on Windows. */
struct Klevir {
  int32_t(KLEVIR_CALL *DskOpenFile)(const char *, int16_t);
  int32_t(KLEVIR_CALL *DskCloseFile)(int16_t);
  int32_t(KLEVIR_CALL *CreateIndexWindow)(const char *);
  void(KLEVIR_CALL *DestroyIndexWindow)(void);
  void(KLEVIR_CALL *VBUtl)(int32_t, int32_t);
  void(KLEVIR_CALL *IndInitClewTable)(uint8_t *);
  void(KLEVIR_CALL *IndInitNormTable)(uint8_t *);
  void(KLEVIR_CALL *IndSaveRecord)(const uint8_t *, const uint8_t *, int16_t, const char *, uint8_t,
                                   int32_t, int32_t);
  int32_t(KLEVIR_CALL *IndInitTagTable)(const char *);
  void(KLEVIR_CALL *IndSaveTaggedRecord)(const uint8_t *, const uint8_t *, int16_t, const char *,
                                         int32_t, int32_t);
  int32_t(KLEVIR_CALL *FastSort)(const char *, const char *);
  int16_t(KLEVIR_CALL *IndCreateIndex)(const char *, const uint8_t *, const uint8_t *, int16_t,
                                       int32_t);
  int16_t(KLEVIR_CALL *BasLoadSearchFile)(int16_t, int32_t *);
  void(KLEVIR_CALL *BasDestroySearchFile)(int32_t);
  void(KLEVIR_CALL *BasInitSearchArea)(uint8_t *, int16_t);
  void(KLEVIR_CALL *BasSetSearchTag)(uint8_t *, int16_t, uint8_t);
  int16_t(KLEVIR_CALL *BasMakeSearch)(int32_t, const char *, const uint8_t *);
  int16_t(KLEVIR_CALL *BasAppendSearch)(int32_t, const char *, const uint8_t *);
  int32_t(KLEVIR_CALL *BasFirstOccurMatch)(int32_t, int32_t *);
  int16_t(KLEVIR_CALL *BasNextOccurMatch)(int32_t, int32_t *);
  int32_t(KLEVIR_CALL *BasQMatches)(int32_t);
  int32_t(KLEVIR_CALL *BasSetMatchNumber)(int32_t, int32_t);
  int16_t(KLEVIR_CALL *BasMarkUpTextMatch)(int32_t, HostString *, const char *, const char *);
  int16_t(KLEVIR_CALL *BasOrderTextMatch)(int32_t, HostString *, const char *, const char *,
                                          int16_t, int16_t, int16_t);
  int16_t(KLEVIR_CALL *ImportOneEntry)(HostString *, int16_t, int16_t);
};

static struct Klevir k;
static int failures = 0;

#if defined(_WIN32)
#define LOOK_UP(name)                                                   \
  do {                                                                  \
    FARPROC address = GetProcAddress(module, #name);                    \
    if (address == NULL) {                                              \
      fprintf(stderr, "host: %s does not export %s\n", path, #name);    \
      return 0;                                                         \
    }                                                                   \
    memcpy(&k.name, &address, sizeof address);                          \
  } while (0)
#else
#define LOOK_UP(name) k.name = name
#endif

static int LoadKlevir(const char *path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    fprintf(stderr, "host: cannot load %s\n", path);
    return 0;
  }
#else
  (void)path;
#endif
  LOOK_UP(DskOpenFile);
  LOOK_UP(DskCloseFile);
  LOOK_UP(CreateIndexWindow);
  LOOK_UP(DestroyIndexWindow);
  LOOK_UP(VBUtl);
  LOOK_UP(IndInitClewTable);
  LOOK_UP(IndInitNormTable);
  LOOK_UP(IndSaveRecord);
  LOOK_UP(IndInitTagTable);
  LOOK_UP(IndSaveTaggedRecord);
  LOOK_UP(FastSort);
  LOOK_UP(IndCreateIndex);
  LOOK_UP(BasLoadSearchFile);
  LOOK_UP(BasDestroySearchFile);
  LOOK_UP(BasInitSearchArea);
  LOOK_UP(BasSetSearchTag);
  LOOK_UP(BasMakeSearch);
  LOOK_UP(BasAppendSearch);
  LOOK_UP(BasFirstOccurMatch);
  LOOK_UP(BasNextOccurMatch);
  LOOK_UP(BasQMatches);
  LOOK_UP(BasSetMatchNumber);
  LOOK_UP(BasMarkUpTextMatch);
  LOOK_UP(BasOrderTextMatch);
  LOOK_UP(ImportOneEntry);
  return 1;
}

static void Check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

/* ---- the host's records ----------------------------------------------- */

#define RECORDS 3
#define HIGHEST (RECORDS - 1)
#define MAX_TEXT 1000

static const char *const kEntries[RECORDS] = {
    "<TITLE>The river at dawn</TITLE>\r\n"
    "<TEXT>A heron stood by the <W>Stone Bridge</W> while the river rose.</TEXT>\r\n",
    "<TITLE>Winter</TITLE>\r\n"
    "<TEXT>Ice on the pond; no heron, only a wren in the hedge.</TEXT>\r\n",
    "<TITLE>The mill</TITLE>\r\n"
    "<TEXT>The old mill stands above the river.</TEXT>\r\n"
    "<REF REFID=r0>see the river at dawn</REF>\r\n",
};
static const char kTagList[] = "TITLE\xFFTEXT\xFF";
enum { kTitleTag = 2, kTextTag = 3, kRefIdTag = 126 };

static char texts[RECORDS][MAX_TEXT]; /* the host's record store */

/* A host string: made and read through the automation-string functions. */
static HostString MakeText(const char *bytes) {
  return SysAllocStringByteLen(bytes, (uint32_t)strlen(bytes));
}
static void ReadText(HostString s, char *out, size_t capacity) {
  size_t n = SysStringByteLen(s);
  if (n >= capacity) n = capacity - 1;
  memcpy(out, (const char *)s, n);
  out[n] = 0;
}

static int WriteEntryFile(const char *name) {
  FILE *f = fopen(name, "wb");
  int i;
  if (f == NULL) return 0;
  fputs("An entry file: everything before the first marker is skipped.\r\n", f);
  for (i = 0; i < RECORDS; ++i) fprintf(f, "<ENTRY>%s", kEntries[i]);
  return fclose(f) == 0;
}

/* Reads the entries into the record store with ImportOneEntry. */
static int ImportEntries(const char *name) {
  int16_t file = (int16_t)k.DskOpenFile(name, KLEVIR_OF_READ);
  HostString text = NULL;
  int count = 0;
  if (file == -1) return 0;
  while (count < RECORDS + 1 && k.ImportOneEntry(&text, file, 0) != 0) {
    char *t = texts[count < RECORDS ? count : RECORDS - 1];
    ReadText(text, t, MAX_TEXT);
    /* The marker itself is not part of the record. */
    if (strncmp(t, "<ENTRY>", 7) == 0) memmove(t, t + 7, strlen(t + 7) + 1);
    ++count;
  }
  SysFreeString(text);
  k.DskCloseFile(file);
  return count;
}

/* ---- indexing ------------------------------------------------------------ */

static uint8_t clew[256], norm[256];

static int BuildSearchFile(const char *searchFile) {
  int16_t words, sorted;
  int32_t r;
  int ok;
  k.IndInitClewTable(clew);
  k.IndInitNormTable(norm);
  Check(k.IndInitTagTable(kTagList) == 4, "IndInitTagTable: two tag names, next code 4");

  k.CreateIndexWindow("host.c"); /* may fail without a display */
  words = (int16_t)k.DskOpenFile("host-words.lst", KLEVIR_OF_CREATE);
  if (words == -1) return 0;
  for (r = 0; r <= HIGHEST; ++r) {
    k.VBUtl(3, r); /* "Writing Record nr %ld" */
    k.IndSaveTaggedRecord(clew, norm, words, texts[r], r, HIGHEST);
  }
  k.DskCloseFile(words);
  ok = k.FastSort("host-words.lst", "host-words.srt") == 0;
  Check(ok, "FastSort: word list sorted");
  if (ok) {
    sorted = (int16_t)k.DskOpenFile("host-words.srt", KLEVIR_OF_READ);
    ok = sorted != -1 && k.IndCreateIndex(searchFile, norm, clew, sorted, HIGHEST) == 0;
    Check(ok, "IndCreateIndex: search file built");
  }
  k.DestroyIndexWindow();
  remove("host-words.srt");
  return ok;
}

/* ---- searching ------------------------------------------------------------ */

/* The matches of the current search as "0 2 ", walked first to last. */
static void MatchList(int32_t sf, char *out, size_t capacity) {
  int32_t pos = -1;
  out[0] = 0;
  if (!k.BasFirstOccurMatch(sf, &pos)) return;
  do {
    char number[16];
    if (pos > HIGHEST) break; /* bits behind the last record */
    sprintf(number, "%ld ", (long)pos);
    if (strlen(out) + strlen(number) < capacity) strcat(out, number);
  } while (k.BasNextOccurMatch(sf, &pos));
}

static void Query(int32_t sf, const char *query, const uint8_t *area, const char *expected,
                  const char *what) {
  char got[64], line[200];
  k.BasMakeSearch(sf, query, area);
  MatchList(sf, got, sizeof got);
  sprintf(line, "%-44s matches: %s", what, got);
  Check(strcmp(got, expected) == 0, line);
}

static void MarkUp(int32_t sf, int record, int inOrder, int maxGap, int expectedResult,
                   const char *expected, const char *what) {
  HostString s = MakeText(texts[record]);
  char got[MAX_TEXT + 100];
  int16_t result = k.BasOrderTextMatch(sf, &s, "[", "]", (int16_t)inOrder, (int16_t)maxGap, 0);
  ReadText(s, got, sizeof got);
  SysFreeString(s);
  Check(result == expectedResult && strcmp(got, expected) == 0, what);
  printf("     %s", got);
  if (got[0] && got[strlen(got) - 1] != '\n') printf("\n");
}

static void Search(const char *searchFile) {
  int32_t sf = 0;
  uint8_t all[128], titles[128], refs[128];
  int16_t file = (int16_t)k.DskOpenFile(searchFile, KLEVIR_OF_READ);
  if (file == -1 || k.BasLoadSearchFile(file, &sf) != 0) {
    Check(0, "BasLoadSearchFile: search file opened");
    if (file != -1) k.DskCloseFile(file);
    return;
  }
  /* Loading empties the tag table; tagged markup needs it again. */
  k.IndInitTagTable(kTagList);

  /* A search area is filled only when its first byte is "A". */
  all[0] = 'A';
  k.BasInitSearchArea(all, 1);
  titles[0] = 'A';
  k.BasInitSearchArea(titles, 0);
  k.BasSetSearchTag(titles, kTitleTag, 1);
  refs[0] = 'A';
  k.BasInitSearchArea(refs, 0);
  k.BasSetSearchTag(refs, kRefIdTag, 1);

  Query(sf, "river\xFF", all, "0 2 ", "river");
  Check(k.BasQMatches(sf) == 2 && k.BasSetMatchNumber(sf, 2) == 2,
        "BasQMatches, BasSetMatchNumber");
  Query(sf, "heron,mill\xFF", all, "0 1 2 ", "heron or mill");
  Query(sf, "h?ron\xFF$REV$pond\xFF", all, "0 ", "h?ron, not pond");
  Query(sf, "river\xFF", titles, "0 ", "river in a TITLE");
  Query(sf, "stone bridge\xFF", all, "0 ", "the word group \"stone bridge\"");
  Query(sf, "#a*b#\xFF", all, "0 1 2 ", "the range a to b (a, above, at)");
  Query(sf, "r0\xFF", refs, "2 ", "REFID r0");
  k.BasMakeSearch(sf, "the\xFF", all);
  k.BasAppendSearch(sf, "wren\xFF", all);
  {
    char got[64];
    MatchList(sf, got, sizeof got);
    Check(strcmp(got, "1 ") == 0, "BasAppendSearch: the, then wren");
  }

  k.BasMakeSearch(sf, "heron,wren\xFF", all);
  MarkUp(sf, 1, 0, 0, 1,
         "<TITLE>Winter</TITLE>\r\n"
         "<TEXT>Ice on the pond; no [heron], only a [wren] in the hedge.</TEXT>\r\n",
         "BasOrderTextMatch: tagged text marked up");
  k.BasMakeSearch(sf, "old\xFFmill\xFF", all);
  MarkUp(sf, 2, 1, 1, 1,
         "<TITLE>The mill</TITLE>\r\n"
         "<TEXT>The [old] [mill] stands above the river.</TEXT>\r\n"
         "<REF REFID=r0>see the river at dawn</REF>\r\n",
         "BasOrderTextMatch: old directly before mill");
  k.BasMakeSearch(sf, "mill\xFFold\xFF", all);
  MarkUp(sf, 2, 1, 1, 0, texts[2], "BasOrderTextMatch: mill directly before old: no run");

  k.BasMakeSearch(sf, "river\xFF", all);
  {
    HostString s = MakeText("The river rose, and the River fell.");
    char got[200];
    int16_t met = k.BasMarkUpTextMatch(sf, &s, "<b>", "</b>");
    ReadText(s, got, sizeof got);
    SysFreeString(s);
    Check(met == 1 && strcmp(got, "The <b>river</b> rose, and the <b>River</b> fell.") == 0,
          "BasMarkUpTextMatch: plain text marked up");
    printf("     %s\n", got);
  }
  k.BasDestroySearchFile(sf); /* closes the file */
}

int main(int argc, char **argv) {
  const char *module = argc > 1 ? argv[1] : "KLEVIR01.dll";
  if (!LoadKlevir(module)) return 1;
  Check(WriteEntryFile("host-entries.txt"), "entry file written");
  Check(ImportEntries("host-entries.txt") == RECORDS, "ImportOneEntry: three entries");
  remove("host-entries.txt");
  if (failures == 0 && BuildSearchFile("host.idx")) Search("host.idx");
  remove("host.idx");
  printf("host: %s\n", failures == 0 ? "every step as expected" : "some steps failed");
  return failures == 0 ? 0 : 1;
}
