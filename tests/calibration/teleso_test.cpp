/*
 * Exercises the body, an editable list of 3D points with observed image positions and pairwise
 * connections. A connection is stored once, in the flag array of the higher-numbered point, so
 * point i owns i flags and point 0 has a null pointer. The tests read a body back through small
 * helpers and compare it with a plain model after edits, removals, copies and moves. They also
 * check that the derived list of observed points keeps up with each edit, and that the device
 * image has a fixed byte layout.
 */
#include "calibration/Teleso.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Point = std::array<double, 3>;
// Connection flags of every point, flags[i][j] for j < i.
using Flags = std::vector<std::vector<bool>>;

// Copies the coordinates out in index order so that whole bodies can be compared with one
// expectation.
std::vector<Point> Coordinates(const Teleso& body) {
  std::vector<Point> out;
  for (int i = 0; i < body.Count(); ++i) {
    const Bod p = body.GetPoint(i);
    out.push_back({p.x, p.y, p.z});
  }
  return out;
}

// Reads exactly i flags of point i, so an array shorter than that trips ASan.
Flags FlagsOf(const Teleso& body) {
  Flags out;
  for (int i = 0; i < body.Count(); ++i) {
    const Bod p = body.GetPoint(i);
    // The first point has no earlier point to connect to, so it must have no array at all. The
    // range built from its null pointer below is then empty.
    if (i == 0) {
      EXPECT_EQ(p.spoj, nullptr);
    }
    out.emplace_back(p.spoj, p.spoj + i);
  }
  return out;
}

// Row i gets i entries, the same triangular shape that FlagsOf returns.
Flags Unconnected(int n) {
  Flags out;
  for (int i = 0; i < n; ++i) out.emplace_back(i, false);
  return out;
}

// Point i is (i, 10i, 100i), so the coordinates still tell which original point a record came from
// after others are removed.
Teleso Line(int n) {
  Teleso body;
  for (int i = 0; i < n; ++i) body.AddPoint(i, 10 * i, 100 * i);
  return body;
}

struct BoxCase {
  const char* name;
  double a, b, c;
  std::vector<Point> corners;
};

// The corners start at (-a/2, b/2, -c/2). From one to the next x changes sign, y changes sign when
// x has just become negative, and z when y has just become positive. A zero side therefore stops
// the flips that depend on it, while a negative a still yields all eight corners in another order.
// The numbering matters because observations are attached by index.
TEST(TelesoBox, CornersFollowTheSignFlips) {
  const std::vector<BoxCase> cases = {
      {"6x3x8", 6, 3, 8,
       {{-3, 1.5, -4}, {3, 1.5, -4}, {-3, -1.5, -4}, {3, -1.5, -4},
        {-3, 1.5, 4}, {3, 1.5, 4}, {-3, -1.5, 4}, {3, -1.5, 4}}},
      {"negative a", -6, 3, 8,
       {{3, 1.5, -4}, {-3, -1.5, -4}, {3, -1.5, -4}, {-3, 1.5, 4},
        {3, 1.5, 4}, {-3, -1.5, 4}, {3, -1.5, 4}, {-3, 1.5, -4}}},
      {"a = 0 never flips y or z", 0, 3, 8,
       {{0, 1.5, -4}, {0, 1.5, -4}, {0, 1.5, -4}, {0, 1.5, -4},
        {0, 1.5, -4}, {0, 1.5, -4}, {0, 1.5, -4}, {0, 1.5, -4}}},
      {"b = 0 never flips z", 6, 0, 8,
       {{-3, 0, -4}, {3, 0, -4}, {-3, 0, -4}, {3, 0, -4},
        {-3, 0, -4}, {3, 0, -4}, {-3, 0, -4}, {3, 0, -4}}},
  };
  for (const BoxCase& box : cases) {
    SCOPED_TRACE(box.name);
    const Teleso body(box.a, box.b, box.c);
    // Negating a zero side can give -0, which compares equal to the 0 in the table.
    EXPECT_EQ(Coordinates(body), box.corners);
    EXPECT_EQ(FlagsOf(body), Unconnected(8));
    for (int i = 0; i < body.Count(); ++i) {
      EXPECT_EQ(body.GetPoint(i).ZobrX, 0);
      EXPECT_EQ(body.GetPoint(i).ZobrY, 0);
    }
  }
}

TEST(TelesoImage, SetImagePointTakesColumnRowIndexAndClearResetsAll) {
  Teleso body(6, 3, 8);
  body.SetImagePoint(12, 34, 5);
  // A negative position is stored as given; whether a point counts as observed is decided when the
  // observed list is built.
  body.SetImagePoint(-7, 9, 0);
  EXPECT_EQ(body.GetPoint(5).ZobrX, 12);
  EXPECT_EQ(body.GetPoint(5).ZobrY, 34);
  EXPECT_EQ(body.GetPoint(0).ZobrX, -7);
  EXPECT_EQ(body.GetPoint(4).ZobrX, 0);
  body.ClearImagePoints();
  for (int i = 0; i < body.Count(); ++i) {
    EXPECT_EQ(body.GetPoint(i).ZobrX, 0);
    EXPECT_EQ(body.GetPoint(i).ZobrY, 0);
  }
}

// The pair is unordered, but its one flag lives at the lower index in the higher point's array,
// here flags[5][2] for both Connect(2, 5) and Connect(5, 2).
TEST(TelesoConnections, EitherArgumentOrderSetsTheSameFlag) {
  Teleso body(6, 3, 8);
  body.Connect(2, 5);
  Flags expected = Unconnected(8);
  expected[5][2] = true;
  EXPECT_EQ(FlagsOf(body), expected);

  body.Disconnect(5, 2);
  EXPECT_EQ(FlagsOf(body), Unconnected(8));

  body.Connect(5, 2);
  EXPECT_EQ(FlagsOf(body), expected);
  // A point has no flag for itself, since the array of point 3 ends at index 2. Both calls must do
  // nothing instead of writing past it.
  body.Connect(3, 3);
  body.Disconnect(3, 3);
  EXPECT_EQ(FlagsOf(body), expected);
}

// A five-point body with the connections 0-1, 0-4, 1-3, 2-3, 2-4, 3-4.
Teleso Pentagon() {
  Teleso body = Line(5);
  for (auto [i, j] : {std::pair{0, 1}, {0, 4}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}) body.Connect(i, j);
  return body;
}

// Removing each of the five points in turn covers the first, the middle and the last. With k = 1
// the survivors 0, 2, 3, 4 become 0, 1, 2, 3, so connections 0-4, 2-3, 2-4, 3-4 turn into 0-3,
// 1-2, 1-3, 2-3.
TEST(TelesoRemovePoint, ConnectionsSurviveUnderTheirNewNumbers) {
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    Teleso body = Pentagon();
    const Flags before = FlagsOf(body);
    const std::vector<Point> coordinates = Coordinates(body);
    body.RemovePoint(k);

    // Model: drop row and column k of the symmetric relation.
    std::vector<int> kept;
    for (int i = 0; i < 5; ++i)
      if (i != k) kept.push_back(i);
    Flags expected = Unconnected(4);
    std::vector<Point> expectedCoordinates;
    for (int i = 0; i < 4; ++i) {
      expectedCoordinates.push_back(coordinates[kept[i]]);
      // kept is ascending, so kept[j] < kept[i] whenever j < i and the lookup stays inside the
      // triangle.
      for (int j = 0; j < i; ++j) expected[i][j] = before[kept[i]][kept[j]];
    }
    EXPECT_EQ(Coordinates(body), expectedCoordinates);
    EXPECT_EQ(FlagsOf(body), expected);

    // The body stays fully editable.
    body.Disconnect(3, 0);
    body.Connect(0, 3);
    body.AddPoint(7, 8, 9);
    body.Connect(4, 1);
    // This flag is true for every k, because the disconnect before the connect removes whatever
    // the removal left there.
    expected[3][0] = true;
    // The added point has index 4, so it brings four clear flags.
    expected.emplace_back(4, false);
    expected[4][1] = true;
    EXPECT_EQ(FlagsOf(body), expected);
  }
}

// Connection 1-3 goes away with point 1. Connection 2-3 becomes 1-2, which is the true entry in
// the last row.
TEST(TelesoRemovePoint, FourPointExample) {
  Teleso body = Line(4);
  body.Connect(1, 3);
  body.Connect(2, 3);
  body.RemovePoint(1);
  EXPECT_EQ(Coordinates(body), (std::vector<Point>{{0, 0, 0}, {2, 20, 200}, {3, 30, 300}}));
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {false}, {false, true}}));
}

// The surviving point had one flag as point 1. As point 0 it must have none, and its pointer has
// to become null, while its observation moves along with it.
TEST(TelesoRemovePoint, FirstOfTwoLeavesAPointWithoutFlags) {
  Teleso body = Line(2);
  body.Connect(0, 1);
  body.SetImagePoint(5, 6, 1);
  body.RemovePoint(0);
  ASSERT_EQ(body.Count(), 1);
  EXPECT_EQ(body.GetPoint(0).spoj, nullptr);
  EXPECT_EQ(Coordinates(body), (std::vector<Point>{{1, 10, 100}}));
  EXPECT_EQ(body.GetPoint(0).ZobrX, 5);
  EXPECT_EQ(body.GetPoint(0).ZobrY, 6);
  body.AddPoint(0, 0, 0);
  body.Connect(1, 0);
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {true}}));
}

// A body emptied by removal must behave like a new one, and it must also survive being emptied a
// second time from the end.
TEST(TelesoRemovePoint, LastPointLeavesAnEmptyBodyThatStillGrows) {
  Teleso body = Line(1);
  body.RemovePoint(0);
  EXPECT_EQ(body.Count(), 0);
  body.AddPoint(1, 2, 3);
  body.AddPoint(4, 5, 6);
  body.Connect(0, 1);
  EXPECT_EQ(Coordinates(body), (std::vector<Point>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {true}}));
  body.RemovePoint(1);
  body.RemovePoint(0);
  EXPECT_EQ(body.Count(), 0);
}

TEST(TelesoAddPoint, NewPointIsUnobservedAndUnconnected) {
  Teleso body;
  body.AddPoint(1, 2, 3);
  EXPECT_EQ(body.GetPoint(0).spoj, nullptr);

  // Assigning replaces the single point already there, so the next AddPoint creates index 3.
  body = Line(3);
  body.Connect(2, 0);
  // Remembered to show that adding a point leaves the arrays of earlier points in place; a
  // reallocated copy would have another address.
  const bool* flagsOfTwo = body.GetPoint(2).spoj;
  body.AddPoint(-1, -2, -3);
  ASSERT_EQ(body.Count(), 4);
  const Bod added = body.GetPoint(3);
  EXPECT_EQ((Point{added.x, added.y, added.z}), (Point{-1, -2, -3}));
  EXPECT_EQ(added.ZobrX, 0);
  EXPECT_EQ(added.ZobrY, 0);
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {false}, {true, false}, {false, false, false}}));
  // Existing points keep their flag arrays.
  EXPECT_EQ(body.GetPoint(2).spoj, flagsOfTwo);
}

// AppendPoint takes ownership of the array in the record. The caller must allocate it with new[],
// give it one flag for each point already in the body, and not delete it afterwards. For the first
// point the array is null.
TEST(TelesoAppendPoint, TakesTheRecordAndItsFlagArrayUnchanged) {
  Teleso body;
  body.AppendPoint(Bod{1, 2, 3, 40, 50, nullptr});
  body.AddPoint(4, 5, 6);
  // Two flags, because this record becomes point 2.
  bool* flags = new bool[2]{true, false};
  body.AppendPoint(Bod{7, 8, 9, 10, 11, flags});
  ASSERT_EQ(body.Count(), 3);
  const Bod first = body.GetPoint(0);
  EXPECT_EQ(first.ZobrX, 40);
  EXPECT_EQ(first.ZobrY, 50);
  const Bod appended = body.GetPoint(2);
  EXPECT_EQ(appended.spoj, flags);
  EXPECT_EQ(appended.ZobrX, 10);
  EXPECT_EQ(appended.ZobrY, 11);
  EXPECT_EQ(Coordinates(body), (std::vector<Point>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {false}, {true, false}}));
  // The taken array is released by the body, also when the point is removed.
  body.RemovePoint(2);
  body.AppendPoint(Bod{0, 0, 0, 0, 0, new bool[2]{false, true}});
  EXPECT_EQ(FlagsOf(body), (Flags{{}, {false}, {false, true}}));
}

// A copy must own its own flag arrays. Shared ones would let an edit of one body change the other,
// and both would release the same memory.
TEST(TelesoCopy, AssignmentAndCopyAreDeepAndIndependent) {
  Teleso source(6, 3, 8);
  source.Connect(1, 6);
  source.SetImagePoint(10, 20, 3);
  const Flags sourceFlags = FlagsOf(source);

  Teleso assigned = Line(3);  // replaced points must be released
  assigned.Connect(0, 2);
  assigned = source;
  Teleso constructed(source);
  // Both copies go through the same checks and then the same edits. Those edits would show up in
  // the source comparison after the loop if anything were shared.
  for (Teleso* copy : {&assigned, &constructed}) {
    EXPECT_EQ(Coordinates(*copy), Coordinates(source));
    EXPECT_EQ(FlagsOf(*copy), sourceFlags);
    EXPECT_EQ(copy->GetPoint(3).ZobrX, 10);
    EXPECT_EQ(copy->GetPoint(3).ZobrY, 20);
    // Starts at 1 because the pointer of point 0 is null in both bodies and could not differ.
    for (int i = 1; i < 8; ++i) EXPECT_NE(copy->GetPoint(i).spoj, source.GetPoint(i).spoj);

    copy->Connect(2, 7);
    copy->Disconnect(6, 1);
    copy->SetImagePoint(99, 98, 3);
  }
  EXPECT_EQ(FlagsOf(source), sourceFlags);
  EXPECT_EQ(source.GetPoint(3).ZobrX, 10);
  EXPECT_EQ(source.GetPoint(3).ZobrY, 20);

  // Assigning an empty body has to drop the eight points already held.
  assigned = Teleso();
  EXPECT_EQ(assigned.Count(), 0);
}

TEST(TelesoMove, KeepsTheFlagArraysAndTheObservedPointsAndEmptiesTheSource) {
  // Moved by construction and by assignment over a body with points of its own.
  for (const bool assign : {false, true}) {
    SCOPED_TRACE(assign ? "assignment" : "construction");
    Teleso source(6, 3, 8);
    source.Connect(1, 6);
    source.SetImagePoint(10, 20, 3);
    const Flags flags = FlagsOf(source);
    const std::vector<Point> points = Coordinates(source);
    // The addresses before the move. Finding the same ones in the target proves that the arrays
    // were handed over, not copied.
    std::vector<const bool*> arrays;
    for (int i = 0; i < 8; ++i) arrays.push_back(source.GetPoint(i).spoj);
    // An optional lets both ways of moving end in the same variable, so the checks below are
    // written once.
    std::optional<Teleso> target;
    if (assign) {
      target.emplace(Line(3));  // points of its own, to be released
      *target = std::move(source);
    } else {
      target.emplace(std::move(source));
    }
    const Teleso& moved = *target;
    EXPECT_EQ(Coordinates(moved), points);
    EXPECT_EQ(FlagsOf(moved), flags);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(moved.GetPoint(i).spoj, arrays[i]) << "a copy of point " << i << "'s flags";
    // Just point 3 has an observation above 0 on both axes, so the observed list must arrive with
    // a single entry.
    ASSERT_EQ(moved.Observed().Count(), 1);
    EXPECT_EQ(moved.Observed().column[0], 10);
    EXPECT_EQ(source.Count(), 0);  // NOLINT(bugprone-use-after-move): moved-from is specified empty
    // The source's observed list has to be emptied together with its points, otherwise it would
    // describe points it no longer has.
    EXPECT_EQ(source.Observed().Count(), 0);
  }
}

// An assignment that released its own points before copying them would read freed memory here.
TEST(TelesoCopy, SelfAssignmentChangesNothing) {
  Teleso body(6, 3, 8);
  body.Connect(4, 2);
  body.SetImagePoint(1, 2, 7);
  const std::vector<Bod> before = DeviceImage(body);
  const Flags flags = FlagsOf(body);
  Teleso& alias = body;
  body = alias;
  const std::vector<Bod> after = DeviceImage(body);
  ASSERT_EQ(after.size(), before.size());
  // The bytes include the flag pointers, so the body must keep the very same arrays, not just
  // equal contents.
  EXPECT_EQ(std::memcmp(after.data(), before.data(), before.size() * sizeof(Bod)), 0);
  EXPECT_EQ(FlagsOf(body), flags);
}

// Copying the bytes out avoids reading through a pointer of the wrong type or alignment.
template <class T>
T Read(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);
  return value;
}

// What Observed() must hold, read through GetPoint: x, y, z, column, row of
// each point observed on both axes, in index order.
std::vector<std::array<double, 5>> ObservedThroughGetPoint(const Teleso& body) {
  std::vector<std::array<double, 5>> expected;
  for (int i = 0; i < body.Count(); ++i) {
    const Bod p = body.GetPoint(i);
    if (p.ZobrX > 0 && p.ZobrY > 0)
      expected.push_back({p.x, p.y, p.z, static_cast<double>(p.ZobrX), static_cast<double>(p.ZobrY)});
  }
  return expected;
}

// The edits are cumulative and their order matters. Five points are observed at the start (rows i
// % 3 are 0 for points 0, 3 and 6), and the count then runs 6, 5, 5, 6, 7, 6, 0, 1. AddPoint
// creates index 8, which the next edit addresses, and the appended record becomes point 9, hence
// its nine flags.
TEST(TelesoObserved, FollowsEveryEditOfThePoints) {
  Teleso body(6, 3, 8);
  for (int i = 0; i < 8; ++i) body.SetImagePoint(10 + i, i % 3, i);  // rows 0 are not observed
  Teleso other(2, 2, 2);
  other.SetImagePoint(5, 6, 3);
  struct Edit {
    const char* name;
    std::function<void()> apply;
  };
  const Edit edits[] = {
      {"SetImagePoint", [&] { body.SetImagePoint(40, 41, 0); }},
      {"SetImagePoint to unobserved", [&] { body.SetImagePoint(0, 7, 1); }},
      {"AddPoint", [&] { body.AddPoint(1, 2, 3); }},
      {"SetImagePoint on the new point", [&] { body.SetImagePoint(9, 9, 8); }},
      {"AppendPoint", [&] { body.AppendPoint(Bod{4, 5, 6, 7, 8, new bool[9]()}); }},
      {"RemovePoint", [&] { body.RemovePoint(0); }},
      {"ClearImagePoints", [&] { body.ClearImagePoints(); }},
      {"assignment", [&] { body = other; }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.name);
    body.Observed();  // so that a stale cache would show
    e.apply();
    std::vector<std::array<double, 5>> got;
    const ObservedPoints& o = body.Observed();
    for (std::size_t i = 0; i < o.x.size(); ++i) got.push_back({o.x[i], o.y[i], o.z[i], o.column[i], o.row[i]});
    // The list is kept as five parallel arrays, so an edit that updated just some of them would
    // leave the lengths unequal.
    EXPECT_TRUE(o.y.size() == o.x.size() && o.z.size() == o.x.size() && o.column.size() == o.x.size() &&
                o.row.size() == o.x.size());
    EXPECT_EQ(got, ObservedThroughGetPoint(body));
  }
  // The last edit assigned the other body, whose one observation is (5, 6) at point 3.
  EXPECT_EQ(body.Observed().Count(), 1);
}

// Fixes the record layout by offset: x, y, z at 0, 8, 16, the observed column and row as 32-bit
// integers at 24 and 28, and the next record at 40. Reordering or resizing a field of Bod breaks
// any reader that relies on these offsets. Unobserved points are included, such as the first one
// with column -3.
TEST(TelesoDeviceImage, RecordsAreFortyBytesInPointOrder) {
  Teleso body;
  body.AddPoint(1.25, -2.5, 3.75);
  body.AddPoint(-0.5, 6.0, 1e300);
  body.SetImagePoint(-3, 123456, 0);
  body.SetImagePoint(7, 8, 1);
  const std::vector<Bod> image = DeviceImage(body);
  ASSERT_EQ(image.size(), 2u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());

  EXPECT_EQ(Read<double>(bytes, 0), 1.25);
  EXPECT_EQ(Read<double>(bytes, 8), -2.5);
  EXPECT_EQ(Read<double>(bytes, 16), 3.75);
  EXPECT_EQ(Read<std::int32_t>(bytes, 24), -3);
  EXPECT_EQ(Read<std::int32_t>(bytes, 28), 123456);
  EXPECT_EQ(Read<double>(bytes, 40 + 0), -0.5);
  EXPECT_EQ(Read<double>(bytes, 40 + 8), 6.0);
  EXPECT_EQ(Read<double>(bytes, 40 + 16), 1e300);
  EXPECT_EQ(Read<std::int32_t>(bytes, 40 + 24), 7);
  EXPECT_EQ(Read<std::int32_t>(bytes, 40 + 28), 8);
  // The flag pointer fills bytes 32 to 39 just where pointers are eight bytes wide. It is copied
  // as it stands, so the image refers to the body's own array and does not own it.
  if (sizeof(void*) == 8) {
    EXPECT_EQ(Read<bool*>(bytes, 32), nullptr);
    EXPECT_EQ(Read<bool*>(bytes, 40 + 32), body.GetPoint(1).spoj);
    EXPECT_NE(body.GetPoint(1).spoj, nullptr);
  }
}

}  // namespace
