// The exports that act on pools: format, grow and verify.

#include <stdexcept>

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "bridge/password_argument.h"
#include "bridge/pool_operations.h"
#include "config/mount_config.h"
#include "control/mount_event.h"
#include "engine/pool/grow_pool.h"

using namespace korven;

extern "C" int32_t korven_bridge_format_v6(const char16_t* const* member_paths,
                                           const uint64_t* member_sizes, uint32_t member_count,
                                           const char16_t* password, uint32_t password_length,
                                           char** out) {
  return run_export(out, [&] {
    // member_sizes is indexed once for each path that is read, so it must hold at least
    // member_count entries; only its null case is checked here.
    if (member_sizes == nullptr) throw std::invalid_argument("member sizes are missing");
    std::vector<std::u16string> paths = read_member_path_list(member_paths, member_count);
    std::vector<MemberImageSpec> members;
    members.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      // The i-th size pairs with the i-th path, and each path is moved into its spec, so paths
      // holds moved-from strings after the loop.
      members.push_back(MemberImageSpec{std::move(paths[i]), member_sizes[i]});
    }
    std::optional<SecureString> secret = read_password_argument(password, password_length);
    // The 12-byte minimum is enforced inside bridge_format_v6 and not here, so a one-unit password
    // gets through this reading and is refused there.
    bridge_format_v6(members, secret);
    std::string doc = "{\"membersCreated\":";
    // membersCreated counts the specs handed to the format; for example, three paths give
    // {"membersCreated":3}.
    append_json_u64(doc, members.size());
    doc.push_back('}');
    return doc;
  });
}

extern "C" int32_t korven_bridge_grow_v6(const char16_t* const* source_paths,
                                         const char16_t* const* destination_paths,
                                         const uint64_t* new_sizes, uint32_t member_count,
                                         const char16_t* password, uint32_t password_length,
                                         char** out) {
  return run_export(out, [&] {
    if (new_sizes == nullptr) throw std::invalid_argument("member sizes are missing");
    // Both path lists are read with the same member_count, so sources, destinations and new_sizes
    // are indexed in step by i.
    std::vector<std::u16string> sources = read_member_path_list(source_paths, member_count);
    std::vector<std::u16string> destinations =
        read_member_path_list(destination_paths, member_count);
    std::vector<GrowMemberSpec> members;
    members.reserve(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
      members.push_back(
          GrowMemberSpec{std::move(sources[i]), std::move(destinations[i]), new_sizes[i]});
    }
    // No length rule here: the grow uses the password only to open an encrypted pool.
    std::optional<SecureString> secret = read_password_argument(password, password_length);
    // Without a password an empty ByteSpan is passed, so the grow receives zero password bytes.
    grow_v6(members, secret ? secret->bytes() : ByteSpan());
    std::string doc = "{\"membersCopied\":";
    append_json_u64(doc, members.size());
    doc.push_back('}');
    return doc;
  });
}

extern "C" int32_t korven_bridge_verify_config(const char16_t* config_path,
                                               const char16_t* password, uint32_t password_length,
                                               char** out) {
  return run_export(out, [&] {
    MountConfig config = read_mount_config(read_wide_argument(config_path, "config path", true));
    // Verification is refused while a mount event exists for the config's drive letter, and this
    // check runs before the password is read.
    if (mount_event_exists(config.drive)) {
      throw std::runtime_error("unmount the pool before verifying its images");
    }
    // Read only now, so a malformed password is reported after the config and the mount test.
    std::optional<SecureString> secret = read_password_argument(password, password_length);
    // The answer carries four fields, e.g.
    // {"capacity":…,"available":…,"issues":0,"incompleteTail":false}.
    VerifyResult result = verify_pool(config, secret);
    std::string doc = "{\"capacity\":";
    append_json_u64(doc, result.capacity);
    doc += ",\"available\":";
    append_json_u64(doc, result.available);
    doc += ",\"issues\":";
    append_json_u64(doc, result.issues);
    doc += ",\"incompleteTail\":";
    append_json_bool(doc, result.incomplete_tail);
    doc.push_back('}');
    return doc;
  });
}
