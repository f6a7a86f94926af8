/* A caller of the module as a front end would be: it formats a one-member encrypted pool in a
 * folder, saves a mount config for it, verifies the pool and reads the config back, printing
 * each answer. Usage: format_verify <Windows folder path>, for example Z:\tmp\pool. */

#include <korven_bridge.h>
#include <stdio.h>

/* `folder\name` as UTF-16. This example takes ASCII only; a front end passes its own UTF-16
 * strings. Returns 0 when the text does not fit or is not ASCII. */
static int widen_path(const char* folder, const char* name, char16_t* out, size_t capacity) {
  char text[1024];
  int length = snprintf(text, sizeof text, "%s\\%s", folder, name);
  if (length < 0 || (size_t)length >= sizeof text || (size_t)length >= capacity) return 0;
  for (int i = 0; i <= length; ++i) {
    if ((unsigned char)text[i] > 0x7F) return 0;
    out[i] = (char16_t)text[i];
  }
  return 1;
}

/* Prints one answer and releases it; returns the call's return code. */
static int32_t report(const char* what, int32_t rc, char* doc) {
  printf("%s: %s\n", what, doc != NULL ? doc : "(no document)");
  korven_bridge_free(doc);
  return rc;
}

int main(int argc, char** argv) {
  char16_t member[1024], config[1024];
  if (argc != 2 || !widen_path(argv[1], "member0.kvn", member, 1024) ||
      !widen_path(argv[1], "pool.json", config, 1024)) {
    fprintf(stderr, "usage: %s <ASCII Windows folder path>\n", argv[0]);
    return 2;
  }
  const char16_t* members[] = {member};
  const uint64_t sizes[] = {402653184}; /* 384 MiB, the smallest v6 member; created sparse */
  const char16_t password[] = u"correct horse battery";
  const uint32_t password_units = sizeof password / sizeof password[0] - 1; /* without the NUL */
  char* doc = NULL;
  int32_t rc;

  rc = korven_bridge_format_v6(members, sizes, 1, password, password_units, &doc);
  if (report("format", rc, doc) != 0) return 1;
  /* Drive K:, encryption required. */
  rc = korven_bridge_save_config(config, u'K', members, 1, 1, &doc);
  if (report("save", rc, doc) != 0) return 1;
  rc = korven_bridge_verify_config(config, password, password_units, &doc);
  if (report("verify", rc, doc) != 0) return 1;
  rc = korven_bridge_load_config(config, &doc);
  if (report("load", rc, doc) != 0) return 1;
  /* A refusal answers 1 and an error document: a format's member paths must be new. */
  rc = korven_bridge_format_v6(members, sizes, 1, NULL, 0, &doc);
  report("format again", rc, doc);
  return rc == 1 ? 0 : 1;
}
