// 3. Memory: resident size after loading the 500-diagram library against the bytes of its files,
// and the resident size of an idle studio with no data.

import { RUNS, makeHome, startStudio, studioPid, rssKB, request, stats, sleep, generatedLibrary } from '../lib/common.mjs';

async function residentAfterStart(libraryDir) {
  const studio = await startStudio(makeHome(libraryDir));
  try {
    await sleep(300);
    const pid = studioPid(studio);
    const loaded = rssKB(pid) * 1024;
    // For reference only: what one full list reply leaves behind.
    let afterList = null;
    if (libraryDir) {
      const r = await request('GET', '/api/diagrams');
      if (r.status !== 200) throw new Error(`list: HTTP ${r.status}`);
      await sleep(300);
      afterList = rssKB(pid) * 1024;
    }
    return { loaded, afterList };
  } finally {
    await studio.stop();
  }
}

export async function run(log) {
  const lib = await generatedLibrary(500, 100 * 1024);
  const idle = [], loaded = [], ratio = [], afterList = [];
  for (let i = 0; i < RUNS; i++) {
    const e = await residentAfterStart(null);
    const l = await residentAfterStart(lib.dir);
    idle.push(e.loaded / 1048576);
    loaded.push(l.loaded / 1048576);
    ratio.push(l.loaded / lib.bytes);
    afterList.push(l.afterList / 1048576);
    log(`  run ${i + 1}/${RUNS}: idle ${(e.loaded / 1048576).toFixed(1)} MiB, loaded ${(l.loaded / 1048576).toFixed(1)} MiB ` +
      `(${(l.loaded / lib.bytes).toFixed(2)}× files), after one full list ${(l.afterList / 1048576).toFixed(1)} MiB`);
  }
  const files = stats([lib.bytes / 1048576]);
  return [
    { item: '3 memory', what: 'RSS MiB after loading 500 × 100 KB vs file bytes', studio: stats(loaded), baseline: files, ratio: stats(ratio), goal: '≤ 1.5× files', met: stats(ratio).median <= 1.5 },
    { item: '3 memory', what: 'RSS MiB after one full list reply (reference)', studio: stats(afterList), baseline: files, ratio: stats(afterList.map((x) => x / files.median)), goal: 'no goal', met: null },
    { item: '3 memory', what: 'idle RSS MiB, no data', studio: stats(idle), goal: '< 15 MiB', met: stats(idle).median < 15, absolute: true },
  ];
}

export const about = 'VmRSS 300 ms after the first answer; 500 diagrams with 100 KB drawings, and an empty data directory';
