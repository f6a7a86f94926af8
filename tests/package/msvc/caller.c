/* A C caller linked as Microsoft's tools link one: no C runtime, only the module's import
 * library and kernel32's. It loads a mount config that is missing and prints the document, so
 * the output shows the module loaded, ran and answered through the import library. */

#include <korven_bridge.h>

typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void caller_main(void) {
  char* doc = 0;
  static const char16_t missing[] = u"Z:\\no such folder\\pool.json";
  int32_t rc = korven_bridge_load_config(missing, &doc);
  unsigned int code = 3;
  if (doc != 0) {
    size_t length = 0;
    while (doc[length] != 0) ++length;
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)-11), doc, (unsigned long)length, &written, 0);
    code = rc == 1 ? 0 : 4;
  }
  korven_bridge_free(doc);
  ExitProcess(code);
}
