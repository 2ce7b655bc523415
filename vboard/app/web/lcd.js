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

// The upper half, 0xA0 to 0xFF: the pattern and the text of each code, the
// katakana and punctuation of JIS X 0201 (0xA1-0xDF), then Greek letters,
// accented letters and symbols. The codes with a descender (g, j, p, q, y,
// beta, mu, rho), 5x10 characters in the ROM, are fitted into 5x7; the
// full block, a 5x10 one too, lights all eight rows of a 5x8 cell.
const ROM_HIGH = [
  ["00000000000000", "\u0020"],  // A0 blank
  ["000000001c141c", "\u3002"],  // A1 ideographic full stop
  ["07040404000000", "\u300c"],  // A2 opening corner bracket
  ["0000000404041c", "\u300d"],  // A3 closing corner bracket
  ["00000000100804", "\u3001"],  // A4 ideographic comma
  ["0000000c0c0000", "\u30fb"],  // A5 middle dot
  ["001f011f010204", "\u30f2"],  // A6 wo
  ["00001f01060408", "\u30a1"],  // A7 small a
  ["000002040c1404", "\u30a3"],  // A8 small i
  ["0000041f110106", "\u30a5"],  // A9 small u
  ["0000001f04041f", "\u30a7"],  // AA small e
  ["0000021f060a12", "\u30a9"],  // AB small o
  ["0000081f090a08", "\u30e3"],  // AC small ya
  ["0000000e02021f", "\u30e5"],  // AD small yu
  ["00001e021e021e", "\u30e7"],  // AE small yo
  ["00000015150106", "\u30c3"],  // AF small tsu
  ["0000001f000000", "\u30fc"],  // B0 long vowel mark
  ["1f010506040408", "\u30a2"],  // B1 a
  ["0102040c140404", "\u30a4"],  // B2 i
  ["041f1111010204", "\u30a6"],  // B3 u
  ["001f040404041f", "\u30a8"],  // B4 e
  ["021f02060a1202", "\u30aa"],  // B5 o
  ["081f0909090912", "\u30ab"],  // B6 ka
  ["041f041f040404", "\u30ad"],  // B7 ki
  ["000f091101020c", "\u30af"],  // B8 ku
  ["080f1202020204", "\u30b1"],  // B9 ke
  ["001f010101011f", "\u30b3"],  // BA ko
  ["0a1f0a0a020408", "\u30b5"],  // BB sa
  ["0018011901021c", "\u30b7"],  // BC shi
  ["001f0102040a11", "\u30b9"],  // BD su
  ["081f090a080807", "\u30bb"],  // BE se
  ["0011110901020c", "\u30bd"],  // BF so
  ["000f091503020c", "\u30bf"],  // C0 ta
  ["021c041f040408", "\u30c1"],  // C1 chi
  ["00151515010204", "\u30c4"],  // C2 tsu
  ["0e001f04040408", "\u30c6"],  // C3 te
  ["0808080c0a0808", "\u30c8"],  // C4 to
  ["04041f04040810", "\u30ca"],  // C5 na
  ["000e000000001f", "\u30cb"],  // C6 ni
  ["001f010a040a10", "\u30cc"],  // C7 nu
  ["041f02040e1504", "\u30cd"],  // C8 ne
  ["02020202020408", "\u30ce"],  // C9 no
  ["00040211111111", "\u30cf"],  // CA ha
  ["10101f1010100f", "\u30d2"],  // CB hi
  ["001f010101020c", "\u30d5"],  // CC fu
  ["00081402010100", "\u30d8"],  // CD he
  ["041f0404151504", "\u30db"],  // CE ho
  ["001f01010a0402", "\u30de"],  // CF ma
  ["000e000e000e01", "\u30df"],  // D0 mi
  ["00040810111f01", "\u30e0"],  // D1 mu
  ["0001010a040a10", "\u30e1"],  // D2 me
  ["001f081f080807", "\u30e2"],  // D3 mo
  ["08081f090a0808", "\u30e4"],  // D4 ya
  ["000e020202021f", "\u30e6"],  // D5 yu
  ["001f011f01011f", "\u30e8"],  // D6 yo
  ["0e001f01010204", "\u30e9"],  // D7 ra
  ["12121212020408", "\u30ea"],  // D8 ri
  ["00041414151516", "\u30eb"],  // D9 ru
  ["00101011121418", "\u30ec"],  // DA re
  ["001f111111111f", "\u30ed"],  // DB ro
  ["001f1111010204", "\u30ef"],  // DC wa
  ["0018000101021c", "\u30f3"],  // DD n
  ["04120800000000", "\u309b"],  // DE voicing mark
  ["1c141c00000000", "\u00b0"],  // DF semi-voicing mark, the degree sign
  ["0000091512120d", "\u03b1"],  // E0 alpha
  ["0a000e010f110f", "\u00e4"],  // E1 a umlaut
  ["000e111e111e10", "\u03b2"],  // E2 beta
  ["00000e100c110e", "\u03b5"],  // E3 epsilon
  ["00001111131d10", "\u03bc"],  // E4 mu
  ["00000f1412110e", "\u03c3"],  // E5 sigma
  ["00000609111e10", "\u03c1"],  // E6 rho
  ["00000f110f010e", "g"],  // E7 g with descender
  ["00000704041408", "\u221a"],  // E8 square root
  ["00021a02000000", "\u207b\u00b9"],  // E9 superscript -1
  ["0200060202120c", "j"],  // EA j with descender
  ["00050205000000", "\u02e3"],  // EB superscript x
  ["00040e14150e04", "\u00a2"],  // EC cent
  ["08081c081c080f", "\u00a3"],  // ED pound
  ["0e001619111111", "\u00f1"],  // EE n tilde
  ["0a000e1111110e", "\u00f6"],  // EF o umlaut
  ["001619111e1010", "p"],  // F0 p with descender
  ["000d13110f0101", "q"],  // F1 q with descender
  ["000e111f11110e", "\u03b8"],  // F2 theta
  ["0000000b151a00", "\u221e"],  // F3 infinity
  ["000e1111110a1b", "\u03a9"],  // F4 omega
  ["0a00111111130d", "\u00fc"],  // F5 u umlaut
  ["1f10080408101f", "\u03a3"],  // F6 capital sigma
  ["00001f0a0a0a13", "\u03c0"],  // F7 pi
  ["1f00110a040a11", "x\u0304"],  // F8 x bar
  ["001111110f010e", "y"],  // F9 y with descender
  ["00011e041f0404", "\u5343"],  // FA thousand
  ["001f080f090913", "\u4e07"],  // FB ten thousand
  ["1f15151f111111", "\u5186"],  // FC yen
  ["0004001f000400", "\u00f7"],  // FD divide
  ["00000000000000", "\u0020"],  // FE blank
  ["1f1f1f1f1f1f1f1f", "\u2588"],  // FF all dots, the eighth row too
];

// Seven rows and a blank eighth, or eight given.
function rows(hex) {
  const out = [];
  for (let i = 0; i < hex.length; i += 2) out.push(parseInt(hex.slice(i, i + 2), 16));
  if (out.length === 7) out.push(0);
  return out;
}

// The 8 rows of dots of `code` (0x00-0xFF), or null for 0x10-0x1F, which the
// ROM does not hold.
export function pattern(code, cgram) {
  if (code < 0x10) return cgram.slice((code & 7) * 8, (code & 7) * 8 + 8).map((b) => b & 0x1f);
  if (code < 0x20) return null;
  if (code < 0x80) return rows(ROM_LOW[code - 0x20]);
  if (code < 0xa0) return rows("00000000000000");  // columns 0x8 and 0x9 are blank
  return code < 0x100 ? rows(ROM_HIGH[code - 0xa0][0]) : null;
}

export function cellText(code) {
  if (code < 0x10) return "?";
  if (code === 0x5c) return "\u00a5";
  if (code === 0x7e) return "\u2192";
  if (code === 0x7f) return "\u2190";
  if (code >= 0x20 && code < 0x7f) return String.fromCharCode(code);
  if (code < 0xa0) return " ";
  return code < 0x100 ? ROM_HIGH[code - 0xa0][1] : "?";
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

// The top left corner of dot (x, y) of the cell at `row`, `column`.
export function dotAt(row, column, y, x) {
  return [MARGIN + column * (CELL_W + CELL_GAP) + x * (DOT + GAP), MARGIN + row * (CELL_H + CELL_GAP * 2) + y * (DOT + GAP)];
}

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
      const [x0, y0] = dotAt(r, c, 0, 0);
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
          const [dx, dy] = dotAt(r, c, y, x);
          g.fillRect(dx, dy, DOT, DOT);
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
