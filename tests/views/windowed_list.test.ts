// Which rows of a long list are drawn for a scroll position.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rowsInView } from "../../views/src/windowed_list";

test("rowsInView draws the rows in view and the overscan, never past either end", () => {
  // [list top in the view, view height, row height, count, overscan] -> [first, end)
  const cases: [number, number, number, number, number, [number, number]][] = [
    [0, 480, 48, 100_000, 0, [0, 10]],
    [0, 480, 48, 100_000, 8, [0, 18]],
    [300, 480, 48, 100_000, 8, [0, 12]], // the list starts 300 px down: 4 rows show
    [-480, 480, 48, 100_000, 8, [2, 28]],
    [-47, 480, 48, 100_000, 0, [0, 11]], // a row scrolled by part still shows
    [-48, 480, 48, 100_000, 0, [1, 11]],
    [-(100_000 * 48 - 480), 480, 48, 100_000, 8, [99_982, 100_000]], // the end
    [0, 480, 48, 3, 8, [0, 3]], // shorter than the view
    [0, 480, 48, 0, 8, [0, 0]],
    [900, 480, 48, 100, 8, [0, 0]], // the list below the view: overscan alone, none in view
    [-10_000, 480, 48, 100, 8, [100, 100]], // scrolled past the list
  ];
  for (const [top, height, rowHeight, count, overscan, want] of cases) {
    assert.deepEqual(rowsInView(top, height, rowHeight, count, overscan), want, `top ${top}`);
  }
});
