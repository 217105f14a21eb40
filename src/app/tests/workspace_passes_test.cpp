#include <gtest/gtest.h>

#include "app/tests/app_scene.hpp"
#include "app/workspace/workspace.hpp"

namespace tambrelo {
namespace {

// The real root under the frame update, its first pass asking to be run
// again: the press on C4 is sent once and the draft that holds it commits.
TEST(WorkspacePasses, ADiscardedFirstPassSendsItsNoteOnOnceAndCommitsTheHeldNote) {
  test::AppScene scene;
  PianoAppServices services = scene.services();
  int passes = 0;
  bool discard = false;
  services.workspace.show = [&](toolkit::Region& root, const AppPalette& palette, const UiFrameContext& frame,
                                UiDraft& draft, const WindowHooks& hooks) {
    ++passes;
    if (discard && root.ctx().current_pass_index() == 0) root.ctx().request_discard("measure");
    return show_workspace(root, palette, frame, draft, hooks);
  };
  scene.app = PianoApp::create(scene.harness.shared_ctx(), &scene.storage, WindowHooks{}, false, services);
  scene.frame();  // the keyboard exists for the next frame's hit test

  const std::size_t before = scene.actor->delivered.size();
  passes = 0;
  discard = true;
  scene.harness.move_pointer({580.0f, 450.0f});  // C4, white keys being 24 px wide at 1280 px
  scene.harness.press();
  scene.frame();
  EXPECT_EQ(passes, 2);
  std::vector<PerformanceAction> sent(scene.actor->delivered.begin() + static_cast<long>(before),
                                      scene.actor->delivered.end());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, PerformanceActionKind::NoteOn);
  EXPECT_EQ(sent[0].note, 60);
  EXPECT_EQ(sent[0].source, PerformanceSource::Pointer);
  EXPECT_EQ(scene.app->committed_draft().pointer_note_held, 1);
  EXPECT_EQ(scene.app->committed_draft().pointer_note, 60);

  discard = false;
  scene.harness.release();
  scene.frame();
  ASSERT_EQ(scene.actor->delivered.size(), before + 2);
  EXPECT_EQ(scene.actor->delivered.back().kind, PerformanceActionKind::NoteOff);
  EXPECT_EQ(scene.actor->delivered.back().note, 60);
  EXPECT_EQ(scene.app->committed_draft().pointer_note_held, 0);
}

}  // namespace
}  // namespace tambrelo
