#include "platform/host_view.h"

#include "platform/linux/host_view_state.h"

namespace korven::platform {
namespace {

// A plain pointer, so the thread keeps nothing to destroy when it ends: the view lives only
// while a scope does.
thread_local HostView* t_view = nullptr;

}  // namespace

HostViewScope::HostViewScope() : outermost_(t_view == nullptr) {
  if (outermost_) t_view = new HostView();
}

HostViewScope::~HostViewScope() {
  if (!outermost_) return;
  delete t_view;
  t_view = nullptr;
}

HostView* host_view() {
  return t_view != nullptr && !t_view->let_go ? t_view : nullptr;
}

void let_go_of_host_view() {
  if (t_view != nullptr) t_view->let_go = true;
}

HostRootInUse::HostRootInUse() {
  HostView* view = host_view();
  if (view == nullptr) {
    own_.emplace(open_host_root());
    root_ = &*own_;
    return;
  }
  if (!view->root) view->root.emplace(open_host_root());
  root_ = &*view->root;
}

}  // namespace korven::platform
