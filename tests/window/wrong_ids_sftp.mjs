// An SFTP subsystem that answers the version and the first path question as a server
// should, and every later request with a request id nobody asked for.
let buf = Buffer.alloc(0);
let answered = 0;

function packet(type, body) {
  const out = Buffer.alloc(5 + body.length);
  out.writeUInt32BE(1 + body.length, 0);
  out[4] = type;
  body.copy(out, 5);
  process.stdout.write(out);
}

function str(s) {
  const b = Buffer.from(s);
  const len = Buffer.alloc(4);
  len.writeUInt32BE(b.length);
  return Buffer.concat([len, b]);
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n >>> 0);
  return b;
}

const FXP_INIT = 1;
const FXP_VERSION = 2;
const FXP_STATUS = 101;
const FXP_NAME = 104;
const FXP_REALPATH = 16;

process.stdin.on('data', (chunk) => {
  buf = Buffer.concat([buf, chunk]);
  while (buf.length >= 4 && buf.length >= 4 + buf.readUInt32BE(0)) {
    const len = buf.readUInt32BE(0);
    const type = buf[4];
    const id = len >= 5 ? buf.readUInt32BE(5) : 0;
    buf = buf.subarray(4 + len);
    if (type === FXP_INIT) {
      packet(FXP_VERSION, u32(3));
    } else if (type === FXP_REALPATH && answered++ === 0) {
      packet(FXP_NAME, Buffer.concat([u32(id), u32(1), str('/'), str('/'), u32(0)]));
    } else {
      // A status for a request that was never made, and a name list for another.
      packet(FXP_STATUS, Buffer.concat([u32(id + 7919), u32(0), str('ok'), str('')]));
      packet(FXP_NAME, Buffer.concat([u32(id ^ 0x5a5a5a5a), u32(1), str('x'), str('x'), u32(0)]));
    }
  }
});
process.stdin.on('end', () => process.exit(0));
