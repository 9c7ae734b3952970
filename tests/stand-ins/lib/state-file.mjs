// What a service keeps across restarts, in one JSON file: plain values,
// lists and Maps (stored as {"$map": [[key, value], ...]}). Written to a
// temporary file and renamed over the old one, so a crash leaves the old
// state or the new, never half of one.
import fs from 'node:fs';

const replacer = (key, value) => (value instanceof Map ? { $map: [...value] } : value);
const reviver = (key, value) =>
  value && typeof value === 'object' && Array.isArray(value.$map) ? new Map(value.$map) : value;

// The stored state, or {} when the file does not exist yet.
export function readState(path) {
  let text;
  try {
    text = fs.readFileSync(path, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return {};
    throw error;
  }
  return JSON.parse(text, reviver);
}

export function writeState(path, state) {
  const temporary = `${path}.tmp`;
  const fd = fs.openSync(temporary, 'w', 0o600);
  try {
    fs.writeSync(fd, JSON.stringify(state, replacer));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  fs.renameSync(temporary, path);
}
