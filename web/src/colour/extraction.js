// Dominant colours of an image: 50 × 50 samples, k-means seeded by k-means++.

const SAMPLE_SIZE = 50;
/** Images declaring more pixels than this are refused before they are decoded. */
export const MAX_IMAGE_PIXELS = 64 * 1024 * 1024;
export const MAX_IMAGE_SIDE = 32767;

function distanceSquared(a, b) {
  const dr = a[0] - b[0];
  const dg = a[1] - b[1];
  const db = a[2] - b[2];
  return dr * dr + dg * dg + db * db;
}

const isPoint = (p) => Array.isArray(p) && p.length >= 3;

/** Squared Euclidean distance of two RGB points; the largest number when either is not a point. */
export function rgbDistanceSquared(a, b) {
  if (!isPoint(a) || !isPoint(b)) return Number.MAX_VALUE;
  return distanceSquared(a, b);
}

/** RGB points of RGBA samples: alpha 0 always dropped; strict also drops faint, near-white and near-black samples. */
export function collectOpaquePixels(samples, strict = true) {
  const points = [];
  if (!samples || typeof samples.length !== 'number') return points;
  for (let i = 0; i + 3 < samples.length; i += 4) {
    const r = samples[i];
    const g = samples[i + 1];
    const b = samples[i + 2];
    const a = samples[i + 3];
    if (a === 0) continue;
    if (strict) {
      if (a < 128) continue;
      if (r > 240 && g > 240 && b > 240) continue;
      if (r < 15 && g < 15 && b < 15) continue;
    }
    points.push([r, g, b]);
  }
  return points;
}

function randomIndex(random, length) {
  const index = Math.floor(random() * length);
  return index >= 0 && index < length ? index : index >= length ? length - 1 : 0;
}

/** k starting centroids by k-means++. */
export function seedCentroids(points, k, random = Math.random) {
  if (!Array.isArray(points) || !(k > 0)) return [];
  if (!points.every(isPoint)) points = points.filter(isPoint);
  if (points.length === 0) return [];
  if (typeof random !== 'function') random = Math.random;
  const centroids = [points[randomIndex(random, points.length)].slice()];
  const distances = new Float64Array(points.length);
  while (centroids.length < k) {
    let sum = 0;
    for (let i = 0; i < points.length; i += 1) {
      let nearest = Infinity;
      for (const centroid of centroids) nearest = Math.min(nearest, distanceSquared(points[i], centroid));
      distances[i] = nearest;
      sum += nearest;
    }
    if (!(sum > 0)) {
      centroids.push(points[randomIndex(random, points.length)].slice());
      continue;
    }
    let target = random() * sum;
    let chosen = points.length - 1;
    for (let i = 0; i < points.length; i += 1) {
      target -= distances[i];
      if (target <= 0) {
        chosen = i;
        break;
      }
    }
    centroids.push(points[chosen].slice());
  }
  return centroids;
}

/** Clusters { centroid, count } of the points after at most `limit` rounds. */
export function kMeansCluster(points, k, limit = 10, random = Math.random) {
  if (!Array.isArray(points) || !(k > 0)) return [];
  if (!points.every(isPoint)) points = points.filter(isPoint);
  if (points.length === 0) return [];
  if (typeof random !== 'function') random = Math.random;
  const centroids = seedCentroids(points, k, random);
  const assignment = new Int32Array(points.length);
  const counts = new Array(centroids.length).fill(0);
  counts[0] = points.length;
  for (let iteration = 0; iteration < limit; iteration += 1) {
    counts.fill(0);
    for (let i = 0; i < points.length; i += 1) {
      let best = 0;
      let bestDistance = Infinity;
      for (let c = 0; c < centroids.length; c += 1) {
        const d = distanceSquared(points[i], centroids[c]);
        if (d < bestDistance) {
          bestDistance = d;
          best = c;
        }
      }
      assignment[i] = best;
      counts[best] += 1;
    }
    let largest = 0;
    for (let c = 1; c < counts.length; c += 1) if (counts[c] > counts[largest]) largest = c;
    let movement = 0;
    for (let c = 0; c < centroids.length; c += 1) {
      if (counts[c] > 0) {
        const sum = [0, 0, 0];
        for (let i = 0; i < points.length; i += 1) {
          if (assignment[i] !== c) continue;
          sum[0] += points[i][0];
          sum[1] += points[i][1];
          sum[2] += points[i][2];
        }
        const mean = sum.map((v) => v / counts[c]);
        movement += Math.sqrt(distanceSquared(mean, centroids[c]));
        centroids[c] = mean;
      } else {
        const members = [];
        for (let i = 0; i < points.length; i += 1) if (assignment[i] === largest) members.push(i);
        centroids[c] = points[members[randomIndex(random, members.length)]].slice();
      }
    }
    if (movement < 1) break;
  }
  return centroids.map((centroid, c) => ({ centroid, count: counts[c] }));
}

/** Colours "#RRGGBB" of sorted clusters, skipping any within 30 of a colour already taken. */
export function distinctClusterColours(clusters) {
  if (!Array.isArray(clusters)) return [];
  const sorted = clusters.filter((c) => c && isPoint(c.centroid)).sort((a, b) => b.count - a.count);
  const taken = [];
  for (const { centroid } of sorted) {
    const colour = centroid.map((v) => Math.round(v));
    if (taken.some((other) => Math.sqrt(distanceSquared(colour, other)) < 30)) continue;
    taken.push(colour.map((v) => Math.min(255, Math.max(0, v))));
  }
  return taken.map((c) => '#' + c.map((v) => v.toString(16).toUpperCase().padStart(2, '0')).join(''));
}

function declaredSizeIsSane(width, height) {
  return (
    Number.isFinite(width) && Number.isFinite(height) && width > 0 && height > 0 &&
    width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE && width * height <= MAX_IMAGE_PIXELS
  );
}

function isBlob(value) {
  return typeof Blob !== 'undefined' && value instanceof Blob;
}

// Loads a file into an image element; only its header is read before the size check.
function loadImageElement(blob) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(blob);
    const image = new Image();
    const finish = (result) => {
      URL.revokeObjectURL(url);
      resolve(result);
    };
    image.onload = () => finish(image);
    image.onerror = () => finish(null);
    image.src = url;
  });
}

function sourceSize(source) {
  const width = source.naturalWidth || source.videoWidth || source.displayWidth || source.width;
  const height = source.naturalHeight || source.videoHeight || source.displayHeight || source.height;
  return [Number(width), Number(height)];
}

function makeCanvas() {
  if (typeof document !== 'undefined' && document.createElement) {
    const canvas = document.createElement('canvas');
    canvas.width = SAMPLE_SIZE;
    canvas.height = SAMPLE_SIZE;
    return canvas;
  }
  return typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(SAMPLE_SIZE, SAMPLE_SIZE) : null;
}

// The RGBA samples of an image drawn onto a 50 × 50 canvas, or null.
async function sampleImage(image) {
  let source = null;
  let release = () => {};
  try {
    if (isBlob(image)) {
      if (image.size === 0) return null;
      if (typeof Image !== 'undefined' && typeof URL !== 'undefined' && URL.createObjectURL) {
        source = await loadImageElement(image);
        if (source) release = () => { source.src = ''; };
      } else if (typeof createImageBitmap === 'function') {
        source = await createImageBitmap(image);
        release = () => source.close();
      }
    } else if (image && typeof image === 'object') {
      source = image;
    }
    if (!source) return null;
    const [width, height] = sourceSize(source);
    if (!declaredSizeIsSane(width, height)) return null;
    const canvas = makeCanvas();
    const context = canvas && canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return null;
    context.clearRect(0, 0, SAMPLE_SIZE, SAMPLE_SIZE);
    context.drawImage(source, 0, 0, SAMPLE_SIZE, SAMPLE_SIZE);
    release();
    release = () => {};
    return context.getImageData(0, 0, SAMPLE_SIZE, SAMPLE_SIZE).data;
  } catch {
    return null;
  } finally {
    try {
      release();
    } catch {
      // nothing left to release
    }
  }
}

/**
 * Up to k dominant colours of an image file or decoded image, largest cluster
 * first; null when it cannot be decoded or has no usable pixel.
 * `options.random` replaces Math.random (repeatable tests).
 */
export async function extractImageColors(image, k = 6, options = {}) {
  try {
    const random = options && typeof options.random === 'function' ? options.random : Math.random;
    const samples = await sampleImage(image);
    if (!samples) return null;
    let points = collectOpaquePixels(samples, true);
    if (points.length === 0) points = collectOpaquePixels(samples, false);
    if (points.length === 0) return null;
    const clusterCount = Math.min(Math.floor(Number(k)), points.length);
    if (!(clusterCount > 0)) return null;
    const colours = distinctClusterColours(kMeansCluster(points, clusterCount, 10, random));
    return colours.length > 0 ? colours : null;
  } catch {
    return null;
  }
}
