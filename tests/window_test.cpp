// The progress window as the POSIX window layer records it.
#include <gtest/gtest.h>

#ifndef _WIN32

#include "exports/KLEVIR01.h"
#include "exports/library.h"
#include "frame/status.h"
#include "platform/posix/window_layer.h"

namespace klevir {
namespace {

// The handle of the window CreateIndexWindow made: the newest record.
plat::WindowHandle NewestWindow() {
  // Handles run from 1 without gaps and records outlive their windows, so the last handle with a
  // record is the newest. With no record at all this still gives 1, so callers first assert that a
  // window was created.
  plat::WindowHandle h = 1;
  while (plat::FindWindowRecord(h + 1) != nullptr) ++h;
  return h;
}

TEST(Window, CreatedAndPaintedAsTheClassSays) {
  ASSERT_NE(CreateIndexWindow("Building"), 0);
  plat::WindowHandle h = NewestWindow();
  const plat::WindowRecord* w = plat::FindWindowRecord(h);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->alive);
  EXPECT_EQ(w->class_name, "MyClass");
  EXPECT_EQ(w->title, "Building");
  EXPECT_EQ(w->ex_style, 0x00000001u);
  EXPECT_EQ(w->style, 0x00CF0000u);
  EXPECT_EQ(w->left, 100);
  EXPECT_EQ(w->top, 100);
  EXPECT_EQ(w->width, 250);
  EXPECT_EQ(w->height, 100);
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->paints, 1);  // painted before CreateIndexWindow returned
  EXPECT_EQ(w->painted, "");

  // The record is updated in place, so w, fetched once, shows the later paints and even the
  // window's end.
  VBUtl(5, 40);
  EXPECT_EQ(w->paints, 2);
  EXPECT_EQ(w->painted, "Retrieve information  40% finished");
  EXPECT_EQ(w->background, 0x00FF0000u);
  EXPECT_EQ(w->text_colour, 0x00FFFFFFu);
  EXPECT_EQ(w->background_mode, 2);
  EXPECT_EQ(w->draw_format, 0x25u);
  ShowStatus(TheLibrary().frame.status, 0);  // repaint only
  EXPECT_EQ(w->paints, 3);
  DestroyIndexWindow();
  EXPECT_FALSE(w->alive);
  VBUtl(4, 1);  // no window any more: only the text changes
  EXPECT_EQ(w->paints, 3);
  EXPECT_STREQ(TheLibrary().frame.status.text, "Creating Level 1 in index");
}

TEST(Window, SecondWindowLeavesTheFirstFrozen) {
  ASSERT_NE(CreateIndexWindow("first"), 0);
  plat::WindowHandle first = NewestWindow();
  ASSERT_NE(CreateIndexWindow("second"), 0);
  plat::WindowHandle second = NewestWindow();
  ASSERT_NE(first, second);
  // Counted after the second window exists, so that only a paint caused by the VBUtl call below
  // could change it.
  int first_paints = plat::FindWindowRecord(first)->paints;
  VBUtl(7, 0);
  EXPECT_EQ(plat::FindWindowRecord(first)->paints, first_paints);
  EXPECT_EQ(plat::FindWindowRecord(second)->painted, "Index is Created Now !!!");
  DestroyIndexWindow();
  EXPECT_TRUE(plat::FindWindowRecord(first)->alive);
  EXPECT_FALSE(plat::FindWindowRecord(second)->alive);
  // DestroyIndexWindow ended only the second window, so the test must end the first through the
  // platform layer.
  plat::DestroyWindowPlatform(first);
}

TEST(Window, ClosedByTheUserStaysRememberedHarmlessly) {
  ASSERT_NE(CreateIndexWindow("closing"), 0);
  plat::WindowHandle h = NewestWindow();
  plat::CloseWindowByUser(h);
  VBUtl(6, 50);  // the repaint addresses a window that no longer exists
  EXPECT_STREQ(TheLibrary().frame.status.text, "Creating low level 50% finished");
  // The close did not go through the library, so this call too meets a handle without a window; it
  // must merely return.
  DestroyIndexWindow();
}

}  // namespace
}  // namespace klevir

#endif  // !_WIN32
