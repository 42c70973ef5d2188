// Streams a transcript file and keeps the latest state of each message.
'use strict';

const fs = require('fs');
const path = require('path');
const { EventEmitter } = require('events');

const MAX_LINE = 16 * 1024 * 1024;
const ROLES = new Set(['user', 'assistant', 'system']);

class TranscriptReader extends EventEmitter {
  constructor(file, options = {}) {
    super();
    this.file = path.resolve(file);
    this.offset = options.offset ?? 0;
    this.messages = new Map();
    this.skipped = 0;
  }

  async read() {
    const handle = await fs.promises.open(this.file, 'r');
    try {
      const { size } = await handle.stat();
      const buffer = Buffer.alloc(size - this.offset);
      await handle.read(buffer, 0, buffer.length, this.offset);
      let start = 0;
      for (let i = 0; i < buffer.length; i++) {
        if (buffer[i] !== 0x0a) continue;
        this.consume(buffer.subarray(start, i));
        start = i + 1;
      }
      this.offset += start; /* an unfinished last line waits for more */
      this.emit('progress', { offset: this.offset, count: this.messages.size });
    } finally {
      await handle.close();
    }
    return [...this.messages.values()].sort((a, b) => a.time - b.time);
  }

  consume(line) {
    if (line.length === 0 || line.length > MAX_LINE) return;
    let record;
    try {
      record = JSON.parse(line.toString('utf8'));
    } catch (error) {
      this.skipped += 1;
      return;
    }
    const role = record?.message?.role;
    if (!ROLES.has(role)) return;
    const text = Array.isArray(record.message.content)
      ? record.message.content.filter((part) => part.type === 'text').map((part) => part.text).join('\n')
      : String(record.message.content ?? '');
    this.messages.set(record.uuid, { role, text, time: Date.parse(record.timestamp) || 0 });
  }
}

module.exports = async function summarize(file) {
  const reader = new TranscriptReader(file);
  reader.on('progress', ({ count }) => console.log(`read ${count} messages`));
  const messages = await reader.read();
  return messages.map((m, index) => `${index + 1}. [${m.role}] ${m.text.slice(0, 60)}`).join('\n');
};
