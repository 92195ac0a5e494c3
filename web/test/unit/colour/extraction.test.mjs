// The clustering steps of image extraction; decoding is tested in the browser suite.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  collectOpaquePixels,
  seedCentroids,
  kMeansCluster,
  rgbDistanceSquared,
  distinctClusterColours,
} from '../../../src/colour/index.js';

/** A fixed sequence of "random" numbers, repeated. */
const sequence = (...values) => {
  let i = 0;
  return () => values[i++ % values.length];
};

test('collectOpaquePixels drops transparent, faint, near-white and near-black samples', () => {
  const samples = [
    10, 20, 30, 0, // transparent: always dropped
    10, 20, 30, 127, // faint
    241, 250, 255, 255, // near white
    14, 0, 5, 255, // near black
    240, 250, 255, 255, // one channel at 240: kept
    15, 0, 0, 128, // one channel at 15, alpha 128: kept
  ];
  assert.deepEqual(collectOpaquePixels(samples), [[240, 250, 255], [15, 0, 0]]);
  assert.deepEqual(collectOpaquePixels(samples, false), [[10, 20, 30], [241, 250, 255], [14, 0, 5], [240, 250, 255], [15, 0, 0]]);
  assert.deepEqual(collectOpaquePixels(new Uint8ClampedArray([100, 2, 3, 255, 9])), [[100, 2, 3]]);
  assert.deepEqual(collectOpaquePixels(null), []);
});

test('seedCentroids follows k-means++ with the injected random source', () => {
  const points = [[0, 0, 0], [10, 0, 0], [100, 0, 0]];
  // First pick index floor(0.4 × 3) = 1; the distances to it are 100, 0, 8100 (sum 8200).
  // A draw of 0.01 × 8200 = 82 falls on the first point; 0.5 × 8200 on the last.
  assert.deepEqual(seedCentroids(points, 2, sequence(0.4, 0.01)), [[10, 0, 0], [0, 0, 0]]);
  assert.deepEqual(seedCentroids(points, 2, sequence(0.4, 0.5)), [[10, 0, 0], [100, 0, 0]]);
  // Identical points: the distance sum is 0, so a uniform pick is copied.
  const same = [[5, 5, 5], [5, 5, 5]];
  assert.deepEqual(seedCentroids(same, 3, sequence(0.99)), [[5, 5, 5], [5, 5, 5], [5, 5, 5]]);
  const seeded = seedCentroids(points, 1, sequence(0));
  seeded[0][0] = 99;
  assert.deepEqual(points[0], [0, 0, 0], 'centroids are copies');
  assert.deepEqual(seedCentroids([], 2), []);
  assert.deepEqual(seedCentroids(points, 0), []);
});

test('kMeansCluster converges on separated groups and counts the last assignment', () => {
  const points = [...Array(7).fill([250, 0, 0]), ...Array(3).fill([0, 0, 250])].map((p) => p.slice());
  const clusters = kMeansCluster(points, 2, 10, sequence(0, 0.9));
  assert.deepEqual(clusters, [{ centroid: [250, 0, 0], count: 7 }, { centroid: [0, 0, 250], count: 3 }]);
  // A cluster left empty is re-seeded from the most populous one and reports 0.
  const reseeded = kMeansCluster([[1, 1, 1], [1, 1, 1], [1, 1, 1]], 2, 1, sequence(0));
  assert.deepEqual(reseeded.map((c) => c.count), [3, 0]);
  assert.deepEqual(kMeansCluster([], 3), []);
  assert.deepEqual(kMeansCluster(points, 0), []);
  assert.equal(rgbDistanceSquared([0, 0, 0], [1, 2, 2]), 9);
});

test('distinctClusterColours orders by size and drops colours within 30 of a larger one', () => {
  const colours = distinctClusterColours([
    { centroid: [10.5, 20.4, 30], count: 2 },
    { centroid: [200, 0, 0], count: 9 },
    { centroid: [220, 10, 10], count: 5 }, // 24.5 from the red: dropped
    { centroid: [0, 0, 200], count: 2 }, // same count as the first: keeps its order
    { centroid: [229.9, 0, 0], count: 1 }, // 30 from the red once rounded: kept
  ]);
  assert.deepEqual(colours, ['#C80000', '#0B141E', '#0000C8', '#E60000']);
});
