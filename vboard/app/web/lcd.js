// The 16x2 display drawn dot by dot: each cell 5x8 dots from the character
// generator's pattern for its code (CGRAM for 0x00-0x0F, the standard ROM
// above), the cursor underline on the eighth row and the blinking block.

// The standard ROM's 5x7 patterns, one string of seven rows (two hex digits
// each, bit 4 the leftmost dot) per code from 0x20 to 0x7F.
const ROM_LOW = [
  "00000000000000", "04040404000004", "0a0a0a00000000", "0a0a1f0a1f0a0a", // space ! " #
  "040f140e051e04", "18190204081303", "0c12140815120d", "0c040800000000", // $ % & '
  "02040808080402", "08040202020408", "0004150e150400", "0004041f040400", // ( ) * +
  "000000000c0408", "0000001f000000", "00000000000c0c", "00010204081000", // , - . /
  "0e11131519110e", "040c040404040e", "0e11010204081f", "1f02040201110e", // 0 1 2 3
  "02060a121f0202", "1f101e0101110e", "0608101e11110e", "1f010204080808", // 4 5 6 7
  "0e11110e11110e", "0e11110f01020c", "000c0c000c0c00", "000c0c000c0408", // 8 9 : ;
  "02040810080402", "00001f001f0000", "08040201020408", "0e110102040004", // < = > ?
  "0e11010d15150e", "0e1111111f1111", "1e11111e11111e", "0e11101010110e", // @ A B C
  "1c12111111121c", "1f10101e10101f", "1f10101e101010", "0e11101711110f", // D E F G
  "1111111f111111", "0e04040404040e", "0702020202120c", "11121418141211", // H I J K
  "1010101010101f", "111b1515111111", "11111915131111", "0e11111111110e", // L M N O
  "1e11111e101010", "0e11111115120d", "1e11111e141211", "0f10100e01011e", // P Q R S
  "1f040404040404", "1111111111110e", "11111111110a04", "1111111515150a", // T U V W
  "11110a040a1111", "1111110a040404", "1f01020408101f", "0e08080808080e", // X Y Z [
  "110a1f041f0404", "0e02020202020e", "040a1100000000", "0000000000001f", // yen ] ^ _
  "08040200000000", "00000e010f110f", "1010161911111e", "00000e1010110e", // ` a b c
  "01010d1311110f", "00000e111f100e", "0609081c080808", "000f11110f010e", // d e f g
  "10101619111111", "04000c0404040e", "0200060202120c", "10101214181412", // h i j k
  "0c04040404040e", "00001a15151111", "00001619111111", "00000e1111110e", // l m n o
  "00001e111e1010", "00000d130f0101", "00001619101010", "00000e100e011e", // p q r s
  "08081c08080906", "0000111111130d", "00001111110a04", "0000111115150a", // t u v w
  "0000110a040a11", "000011110f010e", "00001f0204081f", "02040408040402", // x y z {
  "04040404040404", "08040402040408", "0004021f020400", "0004081f080400", // | } right-arrow left-arrow
];

// Codes above 0x7F that the programs may show; the ROM's columns 0x8 and 0x9
// and code 0xA0 are blank.
const ROM_HIGH = {
  0xa5: "0000000c0c0000",  // middle dot
  0xb0: "0000001f000000",  // long vowel mark
  0xdf: "1c141c00000000",  // degree
  0xe0: "0000091512120d",  // alpha
  0xe4: "00001111131d10",  // mu
  0xf4: "000e1111110a1b",  // omega
  0xf6: "1f10080408101f",  // sigma
  0xf7: "00001f0a0a0a13",  // pi
  0xfd: "0004001f000400",  // divide
  0xff: "1f1f1f1f1f1f1f",  // all dots
};

// The text a cell shows, for screen readers and tests.
const TEXT_HIGH = { 0xa5: "\u30fb", 0xb0: "\u30fc", 0xdf: "\u00b0", 0xe0: "\u03b1", 0xe4: "\u03bc",
                    0xf4: "\u03a9", 0xf6: "\u03a3", 0xf7: "\u03c0", 0xfd: "\u00f7", 0xff: "\u2588" };

function rows(hex) {
  const out = [];
  for (let i = 0; i < 14; i += 2) out.push(parseInt(hex.slice(i, i + 2), 16));
  out.push(0);
  return out;
}

// The 8 rows of dots of `code`, or null for a code this table does not hold.
export function pattern(code, cgram) {
  if (code < 0x10) return cgram.slice((code & 7) * 8, (code & 7) * 8 + 8).map((b) => b & 0x1f);
  if (code < 0x20) return null;
  if (code < 0x80) return rows(ROM_LOW[code - 0x20]);
  if (code < 0xa1) return rows("00000000000000");
  return ROM_HIGH[code] ? rows(ROM_HIGH[code]) : null;
}

export function cellText(code) {
  if (code < 0x10) return "?";
  if (code === 0x5c) return "\u00a5";
  if (code === 0x7e) return "\u2192";
  if (code === 0x7f) return "\u2190";
  if (code >= 0x20 && code < 0x7f) return String.fromCharCode(code);
  if (code < 0xa1) return " ";
  return TEXT_HIGH[code] || "?";
}

// The two rows as text, "" when dark.
export function screenText(display) {
  if (!display || !display.present || !display.on) return ["", ""];
  const out = [];
  for (let r = 0; r < 2; r++) {
    let t = "";
    for (let c = 0; c < 16; c++) t += cellText(display.codes[r * 16 + c]);
    out.push(t);
  }
  return out;
}

const DOT = 4, GAP = 1, CELL_GAP = 3, MARGIN = 8;
const CELL_W = 5 * DOT + 4 * GAP, CELL_H = 8 * DOT + 7 * GAP;

export function canvasSize() {
  return [2 * MARGIN + 16 * CELL_W + 15 * CELL_GAP, 2 * MARGIN + 2 * CELL_H + CELL_GAP * 2];
}

// Draws the glass; `blinkOn` is the phase of the blinking block.
export function drawDisplay(canvas, display, blinkOn) {
  const g = canvas.getContext("2d");
  const absent = !display || !display.present;
  g.fillStyle = absent ? "#2b2b2b" : display.on ? "#9ccf3a" : "#56731f";
  g.fillRect(0, 0, canvas.width, canvas.height);
  const lit = "#1d2a05", unlit = absent ? "#333" : display.on ? "#8dbd33" : "#50691d";
  for (let r = 0; r < 2; r++) {
    for (let c = 0; c < 16; c++) {
      const x0 = MARGIN + c * (CELL_W + CELL_GAP), y0 = MARGIN + r * (CELL_H + CELL_GAP * 2);
      let dots = null;
      if (!absent && display.on) {
        dots = pattern(display.codes[r * 16 + c], display.cgram);
        const here = display.row === r && display.column === c;
        if (dots && here && display.cursor) dots = dots.slice(0, 7).concat([0x1f]);
        if (here && display.blink && blinkOn) dots = [0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f, 0x1f];
      }
      for (let y = 0; y < 8; y++) {
        for (let x = 0; x < 5; x++) {
          const on = dots ? (dots[y] >> (4 - x)) & 1 : 0;
          g.fillStyle = on ? lit : unlit;
          g.fillRect(x0 + x * (DOT + GAP), y0 + y * (DOT + GAP), DOT, DOT);
        }
      }
      if (!absent && display.on && !dots) {
        // A code this table does not draw: an outlined cell.
        g.strokeStyle = lit;
        g.strokeRect(x0 + 0.5, y0 + 0.5, CELL_W - 1, CELL_H - 1);
      }
    }
  }
}
