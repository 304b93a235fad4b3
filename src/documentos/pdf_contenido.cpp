#include "src/documentos/pdf_contenido.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "base/utf8.h"
#include "src/documentos/plazo.h"

namespace pdf {

// The text and graphics state of a content stream and the showings of its current line, kept outside the anonymous
// namespace because the public reader holds it.
struct Matriz {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct Punto {
  double x = 0, y = 0;
};

// What q saves and Q restores: the transformation and the text state. The text matrices are not part of it.
struct Grafico {
  Matriz ctm;
  const Fuente* fuente = nullptr;
  double tfs = 0, tc = 0, tw = 0, th = 1, tl = 0, ts = 0;
};

enum class Corte { nada, espacio, salto };

// One piece of the current line: a showing (a string, or a whole TJ array), or a word of one that a gap inside it
// parts from the rest. Where it starts and ends in device space, the text space and font size it starts in, and
// where its text lies in the page text.
struct Tramo {
  Punto inicio, fin;
  Matriz m;
  double tamano = 0, th = 1;
  bool anchos_conocidos = false;
  bool con_glifos = false;
  Corte corte = Corte::nada;  // what parted it from the piece drawn just before it
  std::size_t antes = 0;      // the page text's size before that space
  std::size_t desde = 0;      // where its own text begins
};

namespace {

// A gap wider than this share of the font size separates words; a baseline moved by more than `SALTO` of the font
// size starts a new line.
constexpr double ESPACIO = 0.12;
constexpr double SALTO = 0.5;
// Where no font size is known, moves are compared in user space units.
constexpr double SALTO_SIN_TAMANO = 1.5;
// The advance guessed for a glyph of a font that gives no widths, in thousandths of the font size.
constexpr double ANCHO_SUPUESTO = 500;
// Operands kept for the next operator; real operators take at most six.
constexpr std::size_t MAXIMO_OPERANDOS = 64;
constexpr std::size_t MAXIMO_PILA = 256;
// Showings kept to order on one line: a stream of empty showings on one baseline must not hold one record per
// showing; a line longer than this is ordered in parts.
constexpr std::size_t MAXIMO_TRAMOS = 1024;

// The product m × n of two matrices in the row-vector convention (a point is transformed by m, then by n).
Matriz por(const Matriz& m, const Matriz& n) {
  return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
          m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

Matriz traslacion(double x, double y) { return {1, 0, 0, 1, x, y}; }

std::optional<double> operando_real(std::string_view t) { return real(utf8::recortar(utf8::reparar(t))); }

bool es_operando(char c) {
  return c == '(' || c == '+' || c == '-' || c == '.' || c == '/' || c == '<' || c == '[' || (c >= '0' && c <= '9');
}

// What parts the showing `r` from the showing `l` drawn before it: the gap from the end of `l` to the start of `r`,
// in the text space of `r` against its font size. `movido`: `r` was placed by a move since `l`, which alone tells
// words apart when `l`'s glyph widths are guessed.
Corte corte(const Tramo& l, const Tramo& r, bool movido) {
  const Matriz& m = r.m;
  const double det = m.a * m.d - m.b * m.c;
  if (r.tamano > 0 && std::abs(det) > 1e-12) {
    const auto en_texto = [&](Punto desde) {
      const double dx = r.inicio.x - desde.x, dy = r.inicio.y - desde.y;
      return Punto{(dx * m.d - dy * m.c) / det / r.tamano, (m.a * dy - m.b * dx) / det / r.tamano};
    };
    const Punto desde_fin = en_texto(l.fin);
    if (std::abs(desde_fin.y) > SALTO) return Corte::salto;
    if (l.anchos_conocidos) {
      const double hueco = desde_fin.x / (r.th == 0 ? 1 : std::abs(r.th));
      return hueco >= ESPACIO - 1e-9 || hueco < -SALTO ? Corte::espacio : Corte::nada;
    }
    return movido && std::abs(en_texto(l.inicio).x) > 0.01 ? Corte::espacio : Corte::nada;
  }
  if (std::abs(r.inicio.y - l.fin.y) > SALTO_SIN_TAMANO) return Corte::salto;
  return movido && r.inicio.x != l.inicio.x ? Corte::espacio : Corte::nada;
}

}  // namespace

class Interprete {
 public:
  Interprete(const TablaDeFuentes& fuentes, const Recursos* recursos, std::uint64_t& partes, Presupuesto& presupuesto)
      : fuentes_(&fuentes),
        entorno_(recursos),
        recursos_(recursos ? recursos->pagina : std::nullopt),
        partes_(partes),
        presupuesto_(presupuesto) {}

  std::string tomar() {
    ordenar_linea();
    return std::move(texto_);
  }

  void leer(std::string_view c) {
    std::size_t pos = 0;
    while (!presupuesto_.agotado()) {
      extraccion::comprobar_plazo();
      const std::optional<Token> t = leer_objeto(c, pos);
      if (!t) break;
      pos = std::max(t->fin, pos + 1);
      if (es_operando(t->texto[0])) {
        if (operandos_.size() >= MAXIMO_OPERANDOS)
          operandos_.erase(operandos_.begin(), operandos_.begin() + MAXIMO_OPERANDOS / 2);
        operandos_.emplace_back(t->texto);
        continue;
      }
      if (repitiendo_ > 0) {
        // A form drawn again: its operators are counted, and past the bound nothing more of it is run.
        if (entorno_->formas.repetidos == 0) break;
        --entorno_->formas.repetidos;
      }
      if (t->texto == "ID") {
        // Inline image data is binary: it ends at an EI standing alone.
        std::size_t fin = pos;
        while ((fin = c.find("EI", fin)) != std::string_view::npos) {
          extraccion::comprobar_plazo();
          const bool antes = fin > 0 && std::string_view(" \t\r\n\f", 5).find(c[fin - 1]) != std::string_view::npos;
          const bool despues =
              fin + 2 >= c.size() || std::string_view(" \t\r\n\f\0", 6).find(c[fin + 2]) != std::string_view::npos;
          if (antes && despues) break;
          fin += 2;
        }
        pos = fin == std::string_view::npos ? c.size() : fin + 2;
      } else {
        operador(t->texto);
      }
      operandos_.clear();
    }
  }

 private:
  std::optional<double> numero_atras(std::size_t desde_el_final) const {
    if (operandos_.size() < desde_el_final) return std::nullopt;
    return operando_real(operandos_[operandos_.size() - desde_el_final]);
  }

  std::optional<std::string_view> ultimo_que_empieza(std::string_view iniciales) const {
    for (auto it = operandos_.rbegin(); it != operandos_.rend(); ++it)
      if (iniciales.find((*it)[0]) != std::string_view::npos) return *it;
    return std::nullopt;
  }

  void operador(std::string_view op) {
    if (op == "BT") {
      tm_ = tlm_ = Matriz{};
      movido_ = true;
    } else if (op == "Td" || op == "TD") {
      const double ty = numero_atras(1).value_or(0), tx = numero_atras(2).value_or(0);
      if (op == "TD") g_.tl = -ty;
      mover(tx, ty);
    } else if (op == "Tm") {
      Matriz m = tm_;
      if (const std::optional<double> f = numero_atras(1)) m.f = *f;
      if (const std::optional<double> e = numero_atras(2)) m.e = *e;
      const std::optional<double> a = numero_atras(6), b = numero_atras(5), c = numero_atras(4), d = numero_atras(3);
      if (a && b && c && d) {
        m.a = *a;
        m.b = *b;
        m.c = *c;
        m.d = *d;
      }
      tm_ = tlm_ = m;
      movido_ = true;
    } else if (op == "T*") {
      siguiente_linea();
    } else if (op == "Tf") {
      g_.fuente = nullptr;
      if (const std::optional<std::string_view> n = ultimo_que_empieza("/"))
        if (const auto it = fuentes_->find(utf8::reparar(n->substr(1))); it != fuentes_->end()) g_.fuente = it->second;
      if (const std::optional<double> s = numero_atras(1)) g_.tfs = *s;
    } else if (op == "Tc") {
      g_.tc = numero_atras(1).value_or(g_.tc);
    } else if (op == "Tw") {
      g_.tw = numero_atras(1).value_or(g_.tw);
    } else if (op == "Tz") {
      g_.th = numero_atras(1).value_or(g_.th * 100) / 100;
    } else if (op == "TL") {
      g_.tl = numero_atras(1).value_or(g_.tl);
    } else if (op == "Ts") {
      // A rise lifts glyphs off the baseline without moving the line: it is kept only to be restored.
      g_.ts = numero_atras(1).value_or(g_.ts);
    } else if (op == "cm") {
      const std::optional<double> a = numero_atras(6), b = numero_atras(5), c = numero_atras(4), d = numero_atras(3),
                                  e = numero_atras(2), f = numero_atras(1);
      if (a && b && c && d && e && f) g_.ctm = por(Matriz{*a, *b, *c, *d, *e, *f}, g_.ctm);
    } else if (op == "q") {
      // Past the bound a q saves nothing, and so its Q must restore nothing.
      if (pila_.size() < MAXIMO_PILA) pila_.push_back(g_);
      else ++sin_guardar_;
    } else if (op == "Q") {
      if (sin_guardar_ > 0) {
        --sin_guardar_;
      } else if (pila_.size() > base_pila_) {
        g_ = pila_.back();
        pila_.pop_back();
      }
    } else if (op == "Do") {
      if (const std::optional<std::string_view> n = ultimo_que_empieza("/")) dibujar(n->substr(1));
    } else if (op == "Tj") {
      if (const std::optional<std::string_view> s = ultimo_que_empieza("<(")) {
        paso();
        mostrar(*s);
      }
    } else if (op == "'" || op == "\"") {
      if (op == "\"") {
        const std::optional<double> aw = numero_atras(3), ac = numero_atras(2);
        if (aw) g_.tw = *aw;
        if (ac) g_.tc = *ac;
      }
      siguiente_linea();
      if (const std::optional<std::string_view> s = ultimo_que_empieza("<(")) {
        paso();
        mostrar(*s);
      }
    } else if (op == "TJ") {
      if (const std::optional<std::string_view> arreglo = ultimo_que_empieza("[")) {
        paso();
        std::size_t pos = 1;
        while (true) {
          const std::optional<Token> e = leer_objeto(*arreglo, pos);
          if (!e || e->texto == "]") break;
          pos = std::max(e->fin, pos + 1);
          if (e->texto[0] == '<' || e->texto[0] == '(') {
            mostrar(e->texto);
          } else if (const std::optional<double> n = operando_real(e->texto)) {
            pendiente_ = pendiente_.value_or(0) - *n / 1000;
            avanzar(-*n / 1000 * g_.tfs * g_.th);
          }
        }
      }
    }
  }

  Matriz total() const { return por(tm_, g_.ctm); }
  Punto punto() const {
    const Matriz m = total();
    return {m.e, m.f};
  }

  void mover(double tx, double ty) {
    tlm_ = por(traslacion(tx, ty), tlm_);
    tm_ = tlm_;
    movido_ = true;
  }

  void avanzar(double tx) { tm_ = por(traslacion(tx, 0), tm_); }

  void siguiente_linea() {
    mover(0, -g_.tl);
    salto_de_linea();
  }

  void salto_de_linea() {
    ordenar_linea();
    if (!texto_.empty() && texto_.back() != '\n') texto_ += '\n';
  }

  // The line's pieces in their order along its baseline, as the page reads, where the stream drew them out of it
  // (LibreOffice draws a glyph taken from a fallback font after the rest of its run): each piece's text moves whole,
  // pieces at the same place keep their order, and two that the order makes neighbours are parted by the rule of any
  // two showings. The line ends with every line break and with the page.
  void ordenar_linea() {
    if (linea_.size() < 2) {
      linea_.clear();
      return;
    }
    const Matriz& m = linea_.front().m;
    const double largo = std::hypot(m.a, m.b);
    const Punto dir = largo > 1e-12 ? Punto{m.a / largo, m.b / largo} : Punto{1, 0};
    std::vector<double> donde;
    for (const Tramo& t : linea_) donde.push_back(t.inicio.x * dir.x + t.inicio.y * dir.y);
    if (std::ranges::is_sorted(donde)) {
      linea_.clear();
      return;
    }
    std::vector<std::size_t> orden(linea_.size());
    std::iota(orden.begin(), orden.end(), 0);
    std::ranges::stable_sort(orden, {}, [&](std::size_t k) { return donde[k]; });
    // What parted the first showing from the text before the line (a space, where a long line was ordered in parts)
    // stays before the line.
    const std::size_t base = linea_.front().desde;
    const std::string linea = texto_.substr(base);
    texto_.resize(base);
    for (std::size_t j = 0; j < orden.size(); ++j) {
      const std::size_t k = orden[j];
      if (j > 0) {
        // Neighbours in the stream keep what parted them there; on one line, a break between others is a space.
        const Corte c = k == orden[j - 1] + 1 ? linea_[k].corte : corte(linea_[orden[j - 1]], linea_[k], true);
        if (c != Corte::nada) espacio();
      }
      const std::size_t hasta = k + 1 < linea_.size() ? linea_[k + 1].antes : base + linea.size();
      texto_.append(linea, linea_[k].desde - base, hasta - linea_[k].desde);
    }
    linea_.clear();
  }

  void espacio() {
    if (texto_.empty()) {
      texto_ += ' ';
      return;
    }
    if (texto_.back() == '\n') return;
    std::size_t i = texto_.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(texto_[i]) & 0xC0) == 0x80) --i;
    std::size_t j = i;
    if (!utf8::es_blanco(utf8::siguiente(texto_, j))) texto_ += ' ';
  }

  // Before each showing: the gap from the end of the last one decides between nothing, a space and a line break.
  void paso() {
    empezar(linea_.empty() ? Corte::nada : corte(linea_.back(), aqui(), movido_));
    movido_ = false;
    pendiente_ = 0;
  }

  Tramo aqui() const {
    return {punto(), punto(), total(), std::abs(g_.tfs), g_.th, g_.fuente && g_.fuente->anchos.conocidos};
  }

  // A showing, or a word of one, starts here; `c` is what parts it from the last.
  void empezar(Corte c) {
    if (c == Corte::salto) {
      salto_de_linea();
    } else if (linea_.size() >= MAXIMO_TRAMOS) {
      ordenar_linea();
    }
    Tramo t = aqui();
    t.corte = c;
    t.antes = texto_.size();
    if (c == Corte::espacio) espacio();
    t.desde = texto_.size();
    linea_.push_back(t);
  }

  // Shows a string glyph by glyph: the gap that character and word spacing and the adjustments of a TJ array leave
  // between two glyphs is weighed like any other move (Ghostscript spaces justified words with Tc alone). A string
  // of one-byte codes that holds its own spaces is letter-spaced by Tc, not parted into words by it (Ghostscript
  // writes PostScript's ashow so).
  void mostrar(std::string_view token) {
    const std::string bytes = cadena_pdf(token);
    const Fuente* fuente = g_.fuente;
    const bool ilegible = fuente && fuente->tipo == Fuente::Tipo::Ilegible;
    if (ilegible) empujar(texto_, bytes, fuente, partes_);
    const unsigned ancho = fuente ? fuente->ancho : 1;
    const bool con_espacios = ancho == 1 && bytes.find(' ') != std::string::npos;
    for (std::size_t i = 0; i < bytes.size(); i += ancho) {
      extraccion::comprobar_plazo();
      const std::string_view trozo = std::string_view(bytes).substr(i, ancho);
      std::uint32_t codigo = 0;
      for (const char c : trozo) codigo = codigo << 8 | static_cast<unsigned char>(c);
      if (pendiente_ && *pendiente_ >= ESPACIO - 1e-9) {
        // A word gap inside a showing starts a piece of the line of its own, which the line's order may move: a
        // producer may leave the gap for a glyph it draws later.
        if (linea_.back().con_glifos) {
          empezar(Corte::espacio);
        } else {
          espacio();
        }
      }
      if (!ilegible) {
        // A font map can make one code stand for any text: what the strings produce is charged as it grows.
        const std::size_t antes = texto_.size();
        empujar(texto_, trozo, fuente, partes_);
        if (!presupuesto_.cargar_texto(texto_.size() - antes)) return;
      }
      const double w = fuente && fuente->anchos.conocidos ? fuente->anchos.de(codigo) : ANCHO_SUPUESTO;
      avanzar(w / 1000 * g_.tfs * g_.th);
      linea_.back().fin = punto();
      linea_.back().con_glifos = true;
      const double extra = g_.tc + (ancho == 1 && codigo == 32 ? g_.tw : 0);
      avanzar(extra * g_.th);
      pendiente_ = g_.tfs != 0 && !con_espacios ? extra / std::abs(g_.tfs) : 0;
    }
  }

  // Do: a form XObject of the resources in force runs its content under its matrix and its own resources, as if
  // between q and Q. A form already being run is not entered again, nor one nested deeper than the bound or drawn
  // again past the document's bound (each counted as a part not read); images and anything else are left to the
  // page-image gathering.
  void dibujar(std::string_view nombre) {
    if (!entorno_ || !recursos_) return;
    Formas& formas = entorno_->formas;
    const auto [nombres, nuevos] = formas.por_recursos.try_emplace({recursos_->data(), recursos_->size()});
    if (nuevos) nombres->second = formas_de(*recursos_);
    const auto nombrada = nombres->second.find(nombre);
    if (nombrada == nombres->second.end()) return;
    const std::uint64_t n = nombrada->second;
    Forma& forma = formas.por_numero.at(n);
    if (!forma.preparada) {
      preparar(forma, entorno_->indice.at(n));
      if (presupuesto_.agotado()) return;
    }
    if (std::ranges::find(formas_, n) != formas_.end()) return;
    if (!forma.datos || formas_.size() >= PROFUNDIDAD_FORMAS || (forma.dibujada && formas.repetidos == 0)) {
      ++partes_;
      return;
    }
    const bool repetida = forma.dibujada;
    forma.dibujada = true;

    const Grafico g = g_;
    const Matriz tm = tm_, tlm = tlm_;
    const bool movido = movido_;
    const std::size_t pila = pila_.size(), base = base_pila_, sin_guardar = sin_guardar_;
    const TablaDeFuentes* fuentes = fuentes_;
    const std::optional<std::string_view> recursos = recursos_;

    const std::array<double, 6>& m = forma.matriz;
    g_.ctm = por(Matriz{m[0], m[1], m[2], m[3], m[4], m[5]}, g_.ctm);
    if (forma.recursos) {
      recursos_ = forma.recursos;
      fuentes_ = &entorno_->fuentes.de_recursos(forma.recursos);
    }
    base_pila_ = pila_.size();
    sin_guardar_ = 0;
    formas_.push_back(n);
    if (repetida) ++repitiendo_;
    // The operator that names the form is done; what the form leaves waiting is its own.
    operandos_.clear();
    leer(*forma.datos);
    operandos_.clear();
    if (repetida) --repitiendo_;
    formas_.pop_back();

    g_ = g;
    tm_ = tm;
    tlm_ = tlm;
    movido_ = movido;
    pila_.resize(std::min(pila_.size(), pila));
    base_pila_ = base;
    sin_guardar_ = sin_guardar;
    fuentes_ = fuentes;
    recursos_ = recursos;
  }

  // The forms that the names of a resources dictionary's /XObject stand for; images and anything else are left out.
  std::map<std::string, std::uint64_t, std::less<>> formas_de(std::string_view recursos) {
    std::map<std::string, std::uint64_t, std::less<>> r;
    const Indice& indice = entorno_->indice;
    const std::optional<std::string_view> xobjetos = resolver(recursos, "XObject", indice, "<<");
    if (!xobjetos) return r;
    entradas(*xobjetos, [&](std::string_view clave, std::string_view v) {
      const std::optional<std::uint64_t> n = referencia_de(v);
      if (!n) return true;
      const auto o = indice.find(*n);
      if (o == indice.end() || pdf::nombre(o->second.dict, "Subtype") != "Form") return true;
      // Held for the document, so charged like an entry of a font map.
      if (!presupuesto_.cargar(COSTO_ENTRADA_MAPA + clave.size())) return false;
      r.insert_or_assign(std::string(clave), *n);
      entorno_->formas.por_numero.try_emplace(*n);
      return true;
    });
    return r;
  }

  // Decodes a form (charged once, as it is held for the document) and reads its matrix and resources.
  void preparar(Forma& forma, const Objeto& o) {
    const Indice& indice = entorno_->indice;
    forma.preparada = true;
    forma.datos = descomprimir(o);
    if (forma.datos && !presupuesto_.cargar(forma.datos->size() + 1)) forma.datos.reset();
    if (const std::optional<std::string_view> m = resolver(o.dict, "Matrix", indice, "[")) {
      std::vector<double> v;
      for (std::size_t pos = 1; v.size() < 6;) {
        extraccion::comprobar_plazo();
        const std::optional<Token> t = leer_objeto(*m, pos);
        if (!t || t->texto == "]") break;
        pos = std::max(t->fin, pos + 1);
        const std::optional<double> x = operando_real(t->texto);
        if (!x) break;
        v.push_back(*x);
      }
      if (v.size() == 6) std::ranges::copy(v, forma.matriz.begin());
    }
    forma.recursos = resolver(o.dict, "Resources", indice, "<<");
  }

  // The fonts and resources in force: the page's, or those of the form being run.
  const TablaDeFuentes* fuentes_;
  const Recursos* entorno_;
  std::optional<std::string_view> recursos_;
  std::uint64_t& partes_;
  Presupuesto& presupuesto_;
  std::string texto_;
  // Owned: an operand may wait for an operator of the next content stream, whose buffer outlives the last one.
  std::vector<std::string> operandos_;
  Matriz tm_, tlm_;
  Grafico g_;
  std::vector<Grafico> pila_;
  // Where the stack stood when the form being run was entered: its Q cannot restore what it did not save.
  std::size_t base_pila_ = 0;
  // q operators past the stack's bound, whose Q restore nothing.
  std::size_t sin_guardar_ = 0;
  // The forms being run, outermost first, and how many of them are drawn again.
  std::vector<std::uint64_t> formas_;
  std::size_t repitiendo_ = 0;
  // The current line's pieces, in stream order; the last one is the piece in progress.
  std::vector<Tramo> linea_;
  // The gap, in font sizes, that the last glyph shown leaves before the next one of the same showing.
  std::optional<double> pendiente_;
  bool movido_ = false;
};

LectorDeContenido::LectorDeContenido(const Recursos& recursos, std::uint64_t& partes, Presupuesto& presupuesto)
    : interprete_(std::make_unique<Interprete>(recursos.fuentes.de_recursos(recursos.pagina), &recursos, partes,
                                               presupuesto)) {}
LectorDeContenido::~LectorDeContenido() = default;
void LectorDeContenido::leer(std::string_view flujo) { interprete_->leer(flujo); }
std::string LectorDeContenido::texto() && { return interprete_->tomar(); }

std::string texto_de_contenido(std::string_view contenido, const TablaDeFuentes& fuentes,
                               std::uint64_t& partes_sin_leer) {
  Presupuesto presupuesto;
  Interprete i(fuentes, nullptr, partes_sin_leer, presupuesto);
  i.leer(contenido);
  return i.tomar();
}

}  // namespace pdf
