/* Stands in for the Windows SDK's <uchar.h>, absent here: korven_bridge.h needs only char16_t
 * from it. */
#ifndef KORVEN_TEST_UCHAR_H_
#define KORVEN_TEST_UCHAR_H_
typedef unsigned short char16_t;
#endif
