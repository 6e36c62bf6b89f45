// For the tests of the codebook write only.
#ifndef CBGEN_CODEBOOK_CODEBOOK_FILE_INTERNAL_H_
#define CBGEN_CODEBOOK_CODEBOOK_FILE_INTERNAL_H_

// When set, WriteCodebook calls it once the temporary file holds the bytes,
// before the flush: where a slow disk keeps a real run waiting.
extern void (*g_write_codebook_pause)();

#endif  // CBGEN_CODEBOOK_CODEBOOK_FILE_INTERNAL_H_
