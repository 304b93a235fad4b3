#include "src/canal/qr.h"

#include <qrencode.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace qr {
namespace {

constexpr std::uint32_t MARGEN = 4;

bool partes_validas(std::string_view texto) {
  std::size_t partes = 0;
  while (true) {
    const std::size_t coma = texto.find(',');
    if (texto.substr(0, coma).empty()) return false;
    ++partes;
    if (coma == std::string_view::npos) break;
    texto.remove_prefix(coma + 1);
  }
  return partes >= 4;
}

enum Modo { NUMERICO = 0, ALFANUMERICO = 1, BYTES = 2 };
constexpr QRencodeMode MODO_QR[3] = {QR_MODE_NUM, QR_MODE_AN, QR_MODE_8};

// Versions 1-9, 10-26 and 27-40 differ only in the width of each segment's character count.
struct Grupo {
  int desde, hasta;
  std::array<std::size_t, 3> cuenta;  // bits of the count, by mode
};
constexpr std::array<Grupo, 3> GRUPOS = {{{1, 9, {10, 9, 8}}, {10, 26, {12, 11, 16}}, {27, 40, {14, 13, 16}}}};

// Data codewords of each version at error-correction level L.
constexpr std::array<std::size_t, 41> PALABRAS_L = {0,    19,   34,   55,   80,   108,  136,  156,  194,  232,  274,
                                                    324,  370,  428,  461,  523,  589,  647,  721,  795,  861,  932,
                                                    1006, 1094, 1174, 1276, 1370, 1468, 1531, 1631, 1735, 1843, 1955,
                                                    2071, 2191, 2306, 2434, 2566, 2702, 2812, 2956};

bool numerico(unsigned char c) { return c >= '0' && c <= '9'; }
bool alfanumerico(unsigned char c) {
  return numerico(c) || (c >= 'A' && c <= 'Z') ||
         std::string_view(" $%*+-./:").find(static_cast<char>(c)) != std::string_view::npos;
}

struct Segmento {
  Modo modo;
  std::size_t desde;
  std::size_t largo;
};

// The states of the segment a character ends: its mode and how many of its characters are left over from the
// mode's groups (3 digits in 10 bits, 2 characters in 11), which decides what the next character of it costs.
constexpr int ESTADOS = 6;
constexpr Modo MODO_DE[ESTADOS] = {NUMERICO, NUMERICO, NUMERICO, ALFANUMERICO, ALFANUMERICO, BYTES};
constexpr int SOBRA_DE[ESTADOS] = {0, 1, 2, 0, 1, 0};
constexpr int PRIMERO[3] = {0, 3, 5};  // the state of each mode with nothing left over

// The bits one more character adds to a segment of `estado`, and the state it leaves.
std::pair<std::size_t, int> sumar(int estado) {
  switch (MODO_DE[estado]) {
    case NUMERICO:
      return {SOBRA_DE[estado] == 0 ? 4 : 3, PRIMERO[NUMERICO] + (SOBRA_DE[estado] + 1) % 3};
    case ALFANUMERICO:
      return {SOBRA_DE[estado] == 0 ? 6 : 5, PRIMERO[ALFANUMERICO] + (SOBRA_DE[estado] + 1) % 2};
    case BYTES:
      break;
  }
  return {8, PRIMERO[BYTES]};
}

struct Plan {
  std::vector<Segmento> segmentos;
  std::size_t bits = 0;
};

// The split of the text into numeric, alphanumeric and byte segments with the fewest bits in the versions of
// `grupo`: each character either extends the segment of the one before it, or starts a segment of its own, paying
// the mode indicator and the count. Exact, since every choice's cost is known as a whole number of bits.
Plan segmentar(std::string_view texto, const Grupo& grupo) {
  constexpr std::size_t NADA = std::numeric_limits<std::size_t>::max();
  struct Paso {
    std::array<std::size_t, ESTADOS> bits;
    std::array<int, ESTADOS> antes;   // the state of the character before; -1 for none
    std::array<bool, ESTADOS> nuevo;  // the character starts a segment
  };
  std::vector<Paso> pasos(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const auto c = static_cast<unsigned char>(texto[i]);
    const bool admite[3] = {numerico(c), alfanumerico(c), true};
    Paso& p = pasos[i];
    p.bits.fill(NADA);
    p.antes.fill(-1);
    p.nuevo.fill(false);
    int mejor_antes = -1;
    std::size_t base = 0;
    if (i > 0) {
      const auto& previos = pasos[i - 1].bits;
      mejor_antes = static_cast<int>(std::min_element(previos.begin(), previos.end()) - previos.begin());
      base = previos[mejor_antes];
    }
    for (int m = 0; m < 3; ++m) {
      if (!admite[m]) continue;
      const auto [suma, estado] = sumar(PRIMERO[m]);
      const std::size_t bits = base + 4 + grupo.cuenta[m] + suma;
      if (bits < p.bits[estado]) {
        p.bits[estado] = bits;
        p.antes[estado] = mejor_antes;
        p.nuevo[estado] = true;
      }
    }
    if (i == 0) continue;
    for (int s = 0; s < ESTADOS; ++s) {
      if (pasos[i - 1].bits[s] == NADA || !admite[MODO_DE[s]]) continue;
      const auto [suma, estado] = sumar(s);
      const std::size_t bits = pasos[i - 1].bits[s] + suma;
      if (bits < p.bits[estado]) {
        p.bits[estado] = bits;
        p.antes[estado] = s;
        p.nuevo[estado] = false;
      }
    }
  }

  Plan plan;
  const auto& ultimos = pasos.back().bits;
  int estado = static_cast<int>(std::min_element(ultimos.begin(), ultimos.end()) - ultimos.begin());
  plan.bits = ultimos[estado];
  std::size_t fin = texto.size();
  for (std::size_t i = texto.size(); i-- > 0;) {
    const Paso& p = pasos[i];
    if (p.nuevo[estado]) {
      plan.segmentos.push_back(Segmento{MODO_DE[estado], i, fin - i});
      fin = i;
    }
    estado = p.antes[estado];
  }
  std::reverse(plan.segmentos.begin(), plan.segmentos.end());
  return plan;
}

// The smallest version whose data capacity at level L holds the text, with the split that fits it.
std::optional<std::pair<int, Plan>> elegir(std::string_view texto) {
  for (const Grupo& g : GRUPOS) {
    Plan plan = segmentar(texto, g);
    for (int v = g.desde; v <= g.hasta; ++v) {
      if (plan.bits <= PALABRAS_L[v] * 8) return std::pair{v, std::move(plan)};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Matriz> matriz(std::string_view texto) {
  if (texto.empty() || texto.size() > 2953 || !partes_validas(texto)) return std::nullopt;
  const auto elegido = elegir(texto);
  if (!elegido) return std::nullopt;
  const auto& [version, plan] = *elegido;
  // The segments go in as they were split: the library's own split of a whole string sometimes needs a version more.
  std::unique_ptr<QRinput, decltype(&QRinput_free)> entrada(QRinput_new2(version, QR_ECLEVEL_L), QRinput_free);
  if (!entrada) return std::nullopt;
  const auto* datos = reinterpret_cast<const unsigned char*>(texto.data());
  for (const Segmento& s : plan.segmentos) {
    if (QRinput_append(entrada.get(), MODO_QR[s.modo], static_cast<int>(s.largo), datos + s.desde) != 0) {
      return std::nullopt;
    }
  }
  QRcode* crudo = QRcode_encodeInput(entrada.get());
  if (crudo == nullptr) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> codigo(crudo, QRcode_free);
  const auto ancho = static_cast<std::uint32_t>(codigo->width);
  Matriz m;
  m.lado = ancho + 2 * MARGEN;
  m.modulos.assign(static_cast<std::size_t>(m.lado) * m.lado, false);
  for (std::uint32_t r = 0; r < ancho; ++r) {
    for (std::uint32_t c = 0; c < ancho; ++c) {
      // Bit 0 of each byte is the module's colour; the other bits describe its role in the symbol.
      if (codigo->data[r * ancho + c] & 1) m.modulos[(r + MARGEN) * m.lado + (c + MARGEN)] = true;
    }
  }
  return m;
}

}  // namespace qr
