/* The status strings of the library's string table. This header is the one
 * place that holds them: the Windows resource script includes it, and the
 * POSIX half builds its table from it. Plain C preprocessor only. */
#ifndef KLEVIR_FRAME_STATUS_STRINGS_H_
#define KLEVIR_FRAME_STATUS_STRINGS_H_

#define KLEVIR_STR_CREATING_INDEX 1
#define KLEVIR_STR_NUMBERING_RECORD 2
#define KLEVIR_STR_WRITING_RECORD 3
#define KLEVIR_STR_CREATING_LEVEL 4
#define KLEVIR_STR_RETRIEVE_INFO 5
#define KLEVIR_STR_CREATING_LOW_LEVEL 6
#define KLEVIR_STR_INDEX_CREATED 7

#define KLEVIR_TEXT_1 "Creating The Index"
#define KLEVIR_TEXT_2 "Numbering Record nr %ld"
#define KLEVIR_TEXT_3 "Writing Record nr %ld"
#define KLEVIR_TEXT_4 "Creating Level %d in index"
#define KLEVIR_TEXT_5 "Retrieve information  %d%% finished"
#define KLEVIR_TEXT_6 "Creating low level %d%% finished"
#define KLEVIR_TEXT_7 "Index is Created Now !!!"

#endif /* KLEVIR_FRAME_STATUS_STRINGS_H_ */
