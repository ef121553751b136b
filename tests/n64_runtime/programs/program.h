/* Shared by the C test programs, which build both for the VR4300 and natively (as C++). */
#ifndef TESSARO_TEST_PROGRAM_H
#define TESSARO_TEST_PROGRAM_H

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

#define RESULT_WORDS 256
extern u32 result[RESULT_WORDS];
void program_main(void);

#endif
