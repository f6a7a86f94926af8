// The exports that act on pools: format, grow and verify.

#include <stdexcept>

#include "bridge/arguments.h"
#include "bridge/export_frame.h"
#include "bridge/json_writer.h"
#include "bridge/korven_bridge.h"
#include "bridge/password_argument.h"
#include "bridge/pool_operations.h"

using namespace korven;

extern "C" int32_t korven_bridge_format_v6(const char16_t* const* member_paths,
                                           const uint64_t* member_sizes, uint32_t member_count,
                                           const char16_t* password, uint32_t password_length,
                                           char** out) {
  return run_export(out, [&] {
    if (member_sizes == nullptr) throw std::invalid_argument("member sizes are missing");
    std::vector<std::u16string> paths = read_member_path_list(member_paths, member_count);
    std::vector<MemberImageSpec> members;
    members.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      members.push_back(MemberImageSpec{std::move(paths[i]), member_sizes[i]});
    }
    std::optional<SecureString> secret = read_password_argument(password, password_length);
    bridge_format_v6(members, secret);
    std::string doc = "{\"membersCreated\":";
    append_json_u64(doc, members.size());
    doc.push_back('}');
    return doc;
  });
}
