/*
 * Runs the claude or codex command-line program once on a prompt, in a fresh throw-away folder,
 * and hands back the answer with a trace of how it ran. The entry point opens the registry and
 * passes the job on; there a Casa is created first, the plan is built around it, images may change
 * that plan, and only then are the trace taken and the program run. For codex the plan can be
 * wrapped in sandbox-exec or bwrap, whose rules both come from the same lookup of the
 * installation. The Casa must outlive the run and the clean-up, because its destructor deletes the
 * folder.
 */
#include "src/motor/aislado.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "base/base64.h"
#include "base/escritura.h"
#include "base/rutas.h"
#include "base/utf8.h"
#include "src/nucleo/bitacora.h"
#include "src/nucleo/reposo.h"

namespace aislado {

// Shared by the whole process: two threads that read the same clock value still get different
// folder names, while the pid in the name separates processes.
std::atomic<std::uint64_t> SECUENCIA{0};

namespace {

namespace fs = std::filesystem;

constexpr std::string_view SANDBOX_EXEC = "/usr/bin/sandbox-exec";
constexpr std::string_view BWRAP = "/usr/bin/bwrap";
// registrar_desenlace passes over lines that contain this text, so they do not become the logged
// reason.
constexpr std::string_view SIN_PERMISO = "Operation not permitted (os error 1)";
// Milliseconds, so two minutes; used when the caller passes a timeout of 0.
constexpr std::uint64_t TECHO_POR_OMISION = 120'000;

std::string texto(const fs::path& p) { return utf8::reparar(p.string()); }

// canonical needs the path to exist. On any error the path comes back as given, so callers always
// get a usable value but cannot tell whether links were resolved.
fs::path canonica_o_misma(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

// The lossy text of a path and, when it resolves to something else, the canonical text too.
std::vector<std::string> variantes(const fs::path& p) {
  std::vector<std::string> v{texto(p)};
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  // Fence rules and mounts go by path, so both spellings are needed: on macOS /tmp/x resolves to
  // /private/tmp/x. A path that does not exist yields just its own text.
  if (!ec && texto(c) != v.front()) v.push_back(texto(c));
  return v;
}

// Path components without empty and "." elements, so "/a//b/" and "/a/b" compare equal.
std::vector<std::string> componentes(const fs::path& p) {
  std::vector<std::string> c;
  // The root counts as a component: "/a" gives {"/", "a"} and "a" gives {"a"}, so absolute and
  // relative paths never match. ".." is kept as it stands, without being resolved.
  for (const auto& e : p) {
    if (!e.empty() && e != ".") c.push_back(e.string());
  }
  return c;
}

bool misma_ruta(const fs::path& a, const fs::path& b) { return componentes(a) == componentes(b); }

// Whether `p` is `base` or lies below it, comparing whole components.
bool dentro(const fs::path& p, const fs::path& base) {
  // The size test must come first, since equal reads cb.size() elements from cp. Whole components
  // keep /Users/ana2 out of /Users/ana, which a plain text prefix would let in. An empty base
  // contains every path.
  auto cp = componentes(p), cb = componentes(base);
  return cb.size() <= cp.size() && std::equal(cb.begin(), cb.end(), cp.begin());
}

// Only neighbours are compared, so the order survives but {a, a, b, a} becomes {a, b, a}.
template <typename T>
void sin_repetidos_seguidos(std::vector<T>& v) {
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Prepares a path for a quoted string in the profile. Without it a quote in a folder name would
// end the string early and the rest would be read as profile rules.
std::string escapar(std::string_view p) {
  std::string r;
  for (char c : p) {
    if (c == '\\') r += "\\\\";
    else if (c == '"') r += "\\\"";
    else r += c;
  }
  return r;
}

// subpath covers a folder and all below it, literal one exact path. Neither escapes its argument:
// callers pass text that went through escapar, or fixed roots that need none.
std::string subpath(std::string_view p) { return "(subpath \"" + std::string(p) + "\")"; }
std::string literal(std::string_view p) { return "(literal \"" + std::string(p) + "\")"; }

std::string unir(const std::vector<std::string>& reglas) {
  std::string r;
  for (const auto& s : reglas) r += (r.empty() ? "" : " ") + s;
  return r;
}

// The first line of the file, through its line break, at most 512 bytes.
std::optional<std::string> primera_linea(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string bytes(512, '\0');
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than 512 bytes sets the eof and fail bits but not bad, so a short read is no
  // error here; gcount then gives the real length.
  if (f.bad()) return std::nullopt;
  bytes.resize(static_cast<size_t>(f.gcount()));
  if (auto salto = bytes.find('\n'); salto != std::string::npos) bytes.resize(salto + 1);
  return bytes;
}

// Leading, trailing and repeated blanks yield no empty words: " /usr/bin/env node\n" gives
// {"/usr/bin/env", "node"}.
std::vector<std::string> palabras(std::string_view t) {
  std::vector<std::string> r;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size() && std::string_view(" \t\n\r\f\v").find(t[i]) != std::string_view::npos) ++i;
    size_t j = i;
    while (j < t.size() && std::string_view(" \t\n\r\f\v").find(t[j]) == std::string_view::npos) ++j;
    if (j > i) r.emplace_back(t.substr(i, j - i));
    i = j;
  }
  return r;
}

std::vector<std::string> partes(std::string_view t, char separador) {
  std::vector<std::string> r;
  for (size_t ini = 0;;) {
    const size_t fin = t.find(separador, ini);
    // At the last piece fin is npos, and substr clamps the huge length to the end of the text.
    // Empty pieces are kept: "a::b" gives three, and an empty text gives one empty piece, so
    // callers must test for it.
    r.emplace_back(t.substr(ini, fin - ini));
    if (fin == std::string_view::npos) return r;
    ini = fin + 1;
  }
}

// Doubles as the list of accepted image types. The match is exact, so "image/JPEG" finds nothing
// and con_imagenes turns the image down.
std::optional<std::string_view> extension_de(std::string_view tipo) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> TIPOS = {
      {{"image/jpeg", "jpg"}, {"image/png", "png"}, {"image/gif", "gif"}, {"image/webp", "webp"}}};
  for (const auto& [t, e] : TIPOS) {
    if (t == tipo) return e;
  }
  return std::nullopt;
}

std::optional<std::string> leer_texto(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // An unreadable file and one that is not UTF-8 look the same to the caller. An empty file is a
  // valid, empty text, not nullopt.
  if (f.bad() || !utf8::valido(datos)) return std::nullopt;
  return datos;
}

// A value that is not valid UTF-8 counts as unset, but one that is set and empty is returned. The
// pointer belongs to the environment, so it must not be freed or kept across a change to it.
const char* variable(const char* nombre) {
  const char* v = std::getenv(nombre);
  return v != nullptr && utf8::valido(v) ? v : nullptr;
}

// Holder folders must be real folders of this user: in a shared temporary folder another user could have put a
// link or a folder of theirs there first.
bool carpeta_propia(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder fails the S_ISDIR test even when its target
  // belongs to this user.
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Also true for a dangling link, which Casa::nueva_en must refuse rather than take for a free
// name.
bool existe_sin_seguir(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// The text may sit anywhere and in any ASCII case: "/opt/Codex/run" gives codex. claude is tested
// first, so a name holding both is claude.
std::optional<Proveedor> Proveedor::de_bin(std::string_view bin) {
  std::string m(bin);
  for (char& c : m) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (m.find("claude") != std::string::npos) return Proveedor{claude};
  if (m.find("codex") != std::string::npos) return Proveedor{codex};
  return std::nullopt;
}

Cerco cerco_del_sistema() {
  // The static is filled once, and threads that arrive meanwhile wait for it. The answer then
  // holds for the life of the process, so a fence installed later goes unnoticed until a restart.
  static const Cerco cerco = [] {
    std::error_code ec;
    if (fs::is_regular_file(SANDBOX_EXEC, ec)) return Cerco::sandbox_exec;
    // User namespaces are often off (containers, hardened kernels): only a fence that ran here counts.
    cli::PlanCli prueba;
    prueba.programa = BWRAP;
    // Tries the kinds of mount that argumentos_bwrap relies on: a read-only root, a fresh tmpfs,
    // and a bind onto a path inside that tmpfs. The tmpfs has to come before the bind, or it would
    // cover it.
    prueba.argv = {"--ro-bind", "/",      "/",         "--dev",  "/dev", "--unshare-pid", "--proc", "/proc", "--tmpfs",
                   "/tmp",      "--bind", "/dev/null", "/tmp/x", "--",   "/bin/true"};
    prueba.cwd = "/";
    prueba.techo_ms = 10'000;
    auto r = cli::ejecutar_plan(prueba);
    // A launch that fails, a run without an exit code and a non-zero code all end as ninguno.
    return r && r->status == 0 ? Cerco::bwrap : Cerco::ninguno;
  }();
  return cerco;
}

// ---- Throw-away homes ----

fs::path padre_de_casas() {
  if (const char* r = variable("XDG_RUNTIME_DIR"); r != nullptr && fs::path(r).is_absolute()) {
    struct stat st {};
    // The runtime folder is taken only if it is a real folder of this user with permission bits of
    // exactly 0700; one with 0750 is passed over and the data folder is used.
    if (::lstat(r, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700) {
      return r;
    }
  }
  return tl::data_dir();
}

std::expected<Casa, std::string> Casa::nueva_en(const fs::path& padre) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto n = SECUENCIA.fetch_add(1);
  const fs::path tenedor = padre / MARCA;
  // With pid 812, clock 17000 and counter 3 the folder is named 812-17000-3. A clock set before
  // 1970 counts as 0, which keeps a minus sign out of the name.
  const fs::path ruta =
      tenedor / (std::to_string(::getpid()) + "-" + std::to_string(nanos < 0 ? 0 : nanos) + "-" + std::to_string(n));
  const std::string ajena = "no se pudo crear " + tenedor.string() + ": no es una carpeta propia";
  // Checked before creation, so that a link or another user's folder is refused before anything is
  // made inside it, and again afterwards, because one could have appeared between the two steps.
  if (existe_sin_seguir(tenedor) && !carpeta_propia(tenedor)) return std::unexpected(ajena);
  if (auto r = escritura::asegurar_dir(tenedor); !r) return std::unexpected(r.error());
  if (!carpeta_propia(tenedor)) return std::unexpected(ajena);
  if (auto r = escritura::asegurar_dir(ruta); !r) return std::unexpected(r.error());
  return Casa(ruta, true);
}

// Clearing the flag in the source leaves one owner. Otherwise the moved-from object's destructor
// would delete the folder while the new owner still uses it.
Casa::Casa(Casa&& otra) noexcept : ruta_(std::move(otra.ruta_)), borrar_(std::exchange(otra.borrar_, false)) {}

Casa::~Casa() {
  if (!borrar_) return;
  std::error_code ec;
  // The error_code form keeps the destructor from throwing, so a failed removal passes silently.
  // remove_all deletes links themselves, not what they point to.
  fs::remove_all(ruta_, ec);
}

fs::path Casa::ruta_real() const { return canonica_o_misma(ruta_); }

// Counts direct entries that are not in the expected list; a subfolder counts as one whatever it
// holds. If the folder cannot be opened the result is 0, and an error halfway ends the count with
// what was found so far.
std::uint64_t Casa::entradas_ajenas(const std::vector<fs::path>& esperadas) const {
  std::error_code ec;
  fs::directory_iterator it(ruta_, ec);
  if (ec) return 0;
  std::uint64_t ajenas = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& p = it->path();
    if (std::none_of(esperadas.begin(), esperadas.end(), [&](const fs::path& e) { return misma_ruta(p, e); })) {
      ++ajenas;
    }
  }
  return ajenas;
}

std::string slug_de_proyecto(const fs::path& ruta) {
  std::string slug;
  // Works on code points, not bytes, so a letter such as ñ becomes one dash: "/tmp/año.x" gives
  // "-tmp-a-o-x". Different paths can therefore share a slug.
  for (char32_t c : utf8::decodificar(texto(ruta))) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    slug += alnum ? static_cast<char>(c) : '-';
  }
  return slug;
}

std::expected<std::optional<std::string>, std::string> purgar_rastro(const fs::path& proyectos,
                                                                     const fs::path& casa_real) {
  const std::string slug = slug_de_proyecto(casa_real);
  // This guard comes before any path to delete is built. MARCA must itself consist of ASCII
  // letters, digits and dashes, or no slug could contain it. Since a slug has no slash or dot, the
  // folder removed below sits directly under the projects folder.
  if (slug.find(MARCA) == std::string::npos) {
    return std::unexpected("me niego a purgar: el directorio de proyecto '" + slug + "' no lleva la marca '" +
                           std::string(MARCA) + "', así que no es una casa de este módulo");
  }
  const fs::path carpeta = proyectos / slug;
  std::error_code ec;
  // No such folder is a success with nothing purged, which is told apart from a removal that
  // failed.
  if (!fs::is_directory(carpeta, ec)) return std::nullopt;
  fs::remove_all(carpeta, ec);
  if (ec) return std::unexpected("no se pudo purgar " + carpeta.string() + ": " + ec.message());
  return texto(carpeta);
}

// ---- Run plan and fence ----

std::string path_del_hijo(const std::string& programa, const std::string& home) {
  std::vector<std::string> lista;
  auto poner = [&](const std::string& s) {
    // An empty entry in PATH would mean the current folder, so it is left out.
    if (!s.empty() && std::find(lista.begin(), lista.end(), s) == lista.end()) lista.push_back(s);
  };
  poner(texto(fs::path(programa).parent_path()));
  for (const char* sufijo : {".npm-global/bin", ".local/bin", "bin", ".codex/bin"}) poner(home + "/" + sufijo);
  for (const char* fija : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    poner(fija);
  }
  std::string path;
  for (const auto& s : lista) {
    // PATH has no way to escape a colon: such a folder would be read as two. The whole result
    // becomes empty instead.
    if (s.find(':') != std::string::npos) return "";
    path += (path.empty() ? "" : ":") + s;
  }
  return path;
}

// Works out what the child must be able to read and execute: the program's root folder, the
// program itself, and its interpreter if it is a script. Both fences use this result, so a change
// here alters what each of them opens.
Instalacion instalacion_de(const std::string& programa, const std::string& home) {
  const fs::path prog(programa);
  const fs::path real = canonica_o_misma(prog);
  const std::string s = texto(real);

  fs::path raiz;
  const auto ext = real.extension();
  if (auto app = s.find(".app/Contents/"); app != std::string::npos) {
    // The 4 keeps ".app" and drops the rest: /Applications/X.app/Contents/MacOS/x gives
    // /Applications/X.app.
    raiz = s.substr(0, app + 4);
  } else if ((ext == ".js" || ext == ".mjs" || ext == ".cjs") && real.parent_path().filename() == "bin") {
    raiz = real.parent_path().has_parent_path() ? real.parent_path().parent_path() : real;
  } else {
    raiz = real.has_parent_path() ? real.parent_path() : real;
  }

  Instalacion inst;
  inst.dirs = {raiz};
  inst.files = {prog};
  // The program is often a link. A literal rule covers one exact path, so both the link and its
  // target are listed.
  if (real != prog) inst.files.push_back(real);

  if (auto linea = primera_linea(real);
      linea && utf8::valido(*linea) && linea->size() >= 2 && linea->starts_with("#!")) {
    const auto tokens = palabras(std::string_view(*linea).substr(2));
    if (!tokens.empty()) {
      const fs::path interprete(tokens[0]);
      inst.files.push_back(interprete);
      std::vector<fs::path> candidatos;
      // For "#!/usr/bin/env node" the program that really runs is node, so it is looked up in the
      // PATH the child will get, stopping at the first hit as env does. For "#!/bin/sh" the named
      // interpreter is the candidate itself.
      if (tokens[0].ends_with("/env") && tokens.size() >= 2) {
        for (const auto& dir : partes(path_del_hijo(programa, home), ':')) {
          std::error_code ec;
          if (!dir.empty() && fs::is_regular_file(fs::path(dir) / tokens[1], ec)) {
            candidatos.push_back(fs::path(dir) / tokens[1]);
            break;
          }
        }
      } else {
        candidatos.push_back(interprete);
      }
      for (const auto& c : candidatos) {
        const fs::path r = canonica_o_misma(c);
        // The profile closes /Users, so a runtime installed there needs its libraries opened as
        // well: /Users/Shared/node/bin/node adds /Users/Shared/node. The filter below still
        // decides whether that folder stays.
        if (dentro(r, "/Users") && r.parent_path().has_parent_path())
          inst.dirs.push_back(r.parent_path().parent_path());
        inst.files.push_back(c);
        if (r != c) inst.files.push_back(r);
      }
    }
  }

  const fs::path casa_dueno(home);
  const fs::path casa_canonica = canonica_o_misma(casa_dueno);
  std::vector<fs::path> protegidas;
  for (const char* nombre : {".codex", ".claude", ".ssh"}) {
    protegidas.push_back(casa_dueno / nombre);
    protegidas.push_back(canonica_o_misma(casa_dueno / nombre));
  }
  // Keeps a broad folder from reopening what the fences close. Files are not filtered: for
  // /Users/ana/.local/bin/codex the folder is dropped, but the program itself stays listed in
  // files.
  std::erase_if(inst.dirs, [&](const fs::path& d) {
    if (d.empty() || componentes(d).empty()) return true;
    // Drops a folder that is the home or contains it, such as /Users or the root.
    if (dentro(casa_dueno, d) || dentro(casa_canonica, d)) return true;
    // Drops a folder that equals or contains a protected one. A folder below it, such as
    // .codex/bin, passes this test and is judged by the last one.
    if (std::any_of(protegidas.begin(), protegidas.end(), [&](const fs::path& p) { return dentro(p, d); })) return true;
    // From here on the folder is known not to contain the home; outside it, it is kept. Inside,
    // only the @openai/codex package, an .app bundle or .codex/bin survive.
    if (!dentro(d, casa_dueno) && !dentro(d, casa_canonica)) return false;
    const auto c = componentes(d);
    const bool paquete = c.size() >= 2 && c[c.size() - 2] == "@openai" && c.back() == "codex";
    return !(paquete || d.extension() == ".app" || misma_ruta(d, casa_dueno / ".codex/bin") ||
             misma_ruta(d, casa_canonica / ".codex/bin"));
  });
  sin_repetidos_seguidos(inst.dirs);
  sin_repetidos_seguidos(inst.files);
  return inst;
}

// Writes the rules as text for sandbox-exec. They start from allowing everything, so what this
// profile restricts is reading file contents and launching programs.
std::string perfil_seatbelt(const fs::path& casa, const std::string& home, const std::string& programa) {
  const auto inst = instalacion_de(programa, home);
  const auto motor = variantes(fs::path(home) / ".codex");

  // In order: areas closed to reading, the throw-away folder and installation reopened, the
  // engine's own files reopened, and what may be executed.
  std::vector<std::string> a, b, c, d;
  for (const char* raiz : {"/Users", "/tmp", "/private/tmp", "/Volumes", "/var/folders", "/private/var/folders"}) {
    a.push_back(subpath(raiz));
  }
  for (const auto& v : motor) a.push_back(subpath(escapar(v)));
  for (const auto& v : variantes(casa)) b.push_back(subpath(escapar(v)));
  for (const auto& dir : inst.dirs) b.push_back(subpath(escapar(texto(dir))));
  for (const auto& f : inst.files) b.push_back(literal(escapar(texto(f))));
  for (const auto& v : motor) {
    const std::string e = escapar(v);
    for (const char* archivo : {"auth.json", "installation_id", "version.json", "models_cache.json"}) {
      // The folder text is already escaped and the fixed names need no escaping, so joining them
      // here is enough; escaping the result again would double the backslashes.
      c.push_back(literal(e + "/" + archivo));
    }
    for (const char* carpeta : {"cache", "tmp", ".tmp"}) c.push_back(subpath(e + "/" + carpeta));
  }
  for (const auto& f : inst.files) d.push_back(literal(escapar(texto(f))));
  for (const auto& dir : inst.dirs) d.push_back(subpath(escapar(texto(dir))));

  // In Seatbelt the last matching rule wins, so each broad deny must stand before the narrower
  // allows. With the order reversed, a throw-away folder under /Users would be closed again.
  // Metadata stays readable, so paths can still be looked up.
  return "(version 1)\n(allow default)\n(allow file-read-metadata)\n(deny file-read-data " + unir(a) +
         ")\n(allow file-read-data " + unir(b) + ")\n(allow file-read-data " + unir(c) +
         ")\n(deny process-exec)\n(allow process-exec " + unir(d) + ")\n";
}

// bwrap carries out its operations in the order given. The tmpfs mounts therefore come first and
// the binds that reopen parts of them later; the other way round the binds would be covered.
std::vector<std::string> argumentos_bwrap(const fs::path& casa, const std::string& home, const std::string& programa) {
  std::vector<std::string> args = {"--ro-bind", "/", "/", "--dev", "/dev", "--unshare-pid", "--proc", "/proc"};
  // The Linux places of what the profile closes: user folders, temporary areas, mounted volumes, the owner's home
  // and engine folder. Emptied with a fresh tmpfs each (only those that exist as folders can be mounted over).
  std::vector<std::string> ocultas = {"/home",  "/root", "/tmp",      "/var/tmp",
                                      "/media", "/mnt",  "/run/user", texto(tl::temporal_dir())};
  for (const auto& v : variantes(fs::path(home))) ocultas.push_back(v);
  const auto motor = variantes(fs::path(home) / ".codex");
  for (const auto& v : motor) ocultas.push_back(v);
  std::vector<std::string> montadas;
  for (const auto& o : ocultas) {
    std::error_code ec;
    if (componentes(o).empty() || !fs::is_directory(o, ec)) continue;
    // The same folder can come up twice, for instance when the temporary folder is /tmp or the
    // home is already canonical.
    if (std::find(montadas.begin(), montadas.end(), o) != montadas.end()) continue;
    montadas.push_back(o);
    args.insert(args.end(), {"--tmpfs", o});
  }
  auto oculta = [&](const fs::path& p) {
    return std::any_of(montadas.begin(), montadas.end(), [&](const std::string& m) { return dentro(p, m); });
  };
  // Writable, and mounted under both spellings so that either path works inside. The folder may
  // lie below /run/user, which was just emptied.
  for (const auto& v : variantes(casa)) args.insert(args.end(), {"--bind", v, v});
  const auto inst = instalacion_de(programa, home);
  for (const auto* lista : {&inst.dirs, &inst.files}) {
    for (const auto& p : *lista) {
      // Anything outside the emptied folders is already visible through the read-only root, so
      // only hidden paths are mounted again. The try form skips a source that does not exist
      // instead of stopping the launch.
      if (p.is_absolute() && oculta(p)) args.insert(args.end(), {"--ro-bind-try", texto(p), texto(p)});
    }
  }
  // The engine may refresh its sign-in and caches, so these stay writable.
  for (const auto& v : motor) {
    for (const char* nombre :
         {"auth.json", "installation_id", "version.json", "models_cache.json", "cache", "tmp", ".tmp"}) {
      const std::string p = v + "/" + nombre;
      args.insert(args.end(), {"--bind-try", p, p});
    }
  }
  args.insert(args.end(), {"--chdir", texto(casa)});
  return args;
}

// Builds the whole command for one run: arguments, environment, folder and time limit. Claude
// returns early and is not wrapped; codex is wrapped when there is a fence. It also writes
// perfil.sb, so the Casa must already exist on disk.
Plan plan(Proveedor proveedor, const std::string& programa, const Casa& casa, const std::string& home,
          std::uint64_t techo_ms, Cerco cerco) {
  Plan p;
  p.proveedor = proveedor;
  p.cwd = casa.ruta();
  p.techo_ms = techo_ms;
  p.programa = programa;
  const std::string casa_texto = texto(casa.ruta());

  const char* user = variable("USER");
  if (user == nullptr) user = variable("USERNAME");
  const std::string usuario = user != nullptr ? user : "";
  const char* logname = variable("LOGNAME");
  // TMPDIR points into the throw-away folder, so temporary files vanish with it. Claude keeps the
  // owner's HOME, while codex gets the throw-away one and finds its own data through CODEX_HOME
  // below.
  p.env = {{"PATH", path_del_hijo(programa, home)},
           {"USER", usuario},
           {"LOGNAME", logname != nullptr ? logname : usuario},
           {"LANG", "en_US.UTF-8"},
           {"TMPDIR", casa_texto},
           {"HOME", proveedor == Proveedor{Proveedor::claude} ? home : casa_texto}};

  if (proveedor == Proveedor{Proveedor::claude}) {
    // A value has to stay right after its flag: con_imagenes looks for --output-format and
    // overwrites the element that follows.
    p.argv = {"-p",
              "--output-format",
              "text",
              "--no-session-persistence",
              "--strict-mcp-config",
              "--tools",
              "",
              "--allowedTools",
              "",
              "--setting-sources",
              "",
              "--settings",
              R"({"hooks":{},"enabledPlugins":{}})"};
    return p;
  }

  p.env.emplace_back("CODEX_HOME", home + "/.codex");
  // Set for codex alone. generar_con_imagenes uses its presence to decide whether the answer is
  // read from this file or from standard output.
  p.ultimo = casa.ruta() / "ultimo.txt";
  // The closing "-" makes codex read the prompt from standard input, which keeps it out of the
  // argument list. "exec" must stay its own element, because con_imagenes inserts the images right
  // after it.
  p.argv = {"exec",
            "--sandbox",
            "read-only",
            "--skip-git-repo-check",
            "--ephemeral",
            "--ignore-user-config",
            "--ignore-rules",
            "--disable",
            "shell_tool",
            "--disable",
            "unified_exec",
            "--disable",
            "view_image",
            "--disable",
            "apps",
            "--disable",
            "plugins",
            "--disable",
            "image_generation",
            "-c",
            R"(web_search="disabled")",
            "-c",
            "project_doc_max_bytes=0",
            "-C",
            casa_texto,
            "--output-last-message",
            texto(*p.ultimo),
            "-"};
  if (cerco == Cerco::ninguno) return p;

  // The profile is written for either wrapper: it is the record of what the fence allows.
  const fs::path perfil = casa.ruta() / "perfil.sb";
  // Written before the plan is touched, so programa, argv and cercado change together or not at
  // all. If the write fails the plan stays unwrapped and cercado stays false, which the trace
  // shows.
  if (!escritura::escribir_atomico(perfil, perfil_seatbelt(casa.ruta(), home, programa))) return p;
  std::vector<std::string> envoltura;
  if (cerco == Cerco::sandbox_exec) {
    p.programa = SANDBOX_EXEC;
    envoltura = {"-f", texto(perfil), programa};
  } else {
    p.programa = BWRAP;
    envoltura = argumentos_bwrap(casa.ruta(), home, programa);
    // bwrap always sets PWD in the sandbox; env takes it out so the engine's environment is exactly the plan's.
    envoltura.insert(envoltura.end(), {"--", "/usr/bin/env", "-u", "PWD", programa});
  }
  // The wrapper goes in front and ends with the real program, so the command reads: sandbox-exec
  // -f perfil.sb codex exec ... -
  p.argv.insert(p.argv.begin(), envoltura.begin(), envoltura.end());
  p.cercado = true;
  return p;
}

// ---- Images and stream answers ----

std::expected<std::pair<std::string, std::vector<fs::path>>, std::string> con_imagenes(
    Plan& plan, const std::string& prompt, const std::vector<Imagen>& imagenes) {
  if (imagenes.empty()) return std::pair{prompt, std::vector<fs::path>{}};
  // All images are checked before the plan changes or a file is written, so a refusal leaves no
  // half-made state. It also guarantees that extension_de has a value when it is dereferenced
  // below.
  for (const auto& img : imagenes) {
    if (!extension_de(img.tipo_medio) || img.datos.empty()) return std::unexpected("TL_ING_ADJUNTO_TIPO");
  }

  if (plan.proveedor == Proveedor{Proveedor::claude}) {
    auto it = std::find(plan.argv.begin(), plan.argv.end(), "--output-format");
    if (it == plan.argv.end() || std::next(it) == plan.argv.end()) {
      return std::unexpected("el plan de claude no trae --output-format");
    }
    *std::next(it) = "stream-json";
    // This insert can move the vector's storage, so the iterator used just above is no longer
    // valid after it.
    plan.argv.insert(plan.argv.end(), {"--input-format", "stream-json", "--verbose"});
    // nlohmann::json keeps object keys sorted, which is the order the message is written in.
    nlohmann::json contenido = nlohmann::json::array({{{"type", "text"}, {"text", prompt}}});
    for (const auto& img : imagenes) {
      contenido.push_back(
          {{"type", "image"},
           {"source", {{"type", "base64"}, {"media_type", img.tipo_medio}, {"data", base64::codificar(img.datos)}}}});
    }
    nlohmann::json mensaje = {{"type", "user"}, {"message", {{"role", "user"}, {"content", contenido}}}};
    // Invalid UTF-8 in the prompt is replaced rather than making dump throw. Without indentation
    // the message is a single line, and the line break marks its end.
    return std::pair{mensaje.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                     std::vector<fs::path>{}};
  }

  // Searched for rather than assumed first, because in a fenced plan the wrapper's arguments stand
  // before it.
  auto exec = std::find(plan.argv.begin(), plan.argv.end(), "exec");
  if (exec == plan.argv.end()) return std::unexpected("el plan de codex no trae exec");
  std::vector<fs::path> archivos;
  std::vector<std::string> pares;
  for (size_t i = 0; i < imagenes.size(); ++i) {
    // Numbered from 1, with the extension taken from the media type: a PNG then a JPEG give
    // imagen-1.png and imagen-2.jpg. They live in the run's folder, which the fence leaves
    // readable, and are returned so that they do not count as foreign entries.
    const fs::path archivo =
        plan.cwd / ("imagen-" + std::to_string(i + 1) + "." + std::string(*extension_de(imagenes[i].tipo_medio)));
    if (!escritura::escribir_entero(archivo, imagenes[i].datos)) return std::unexpected("TL_ING_ADJUNTO_LECTURA");
    archivos.push_back(archivo);
    pares.insert(pares.end(), {"--image", texto(archivo)});
  }
  plan.argv.insert(std::next(exec), pares.begin(), pares.end());
  return std::pair{prompt, archivos};
}

// Reads the output backwards, line by line, and lets the last object of type "result" decide. For
// "a\nb\n" the lines tried are the empty tail, "b" and "a".
std::string resultado_de_stream(std::string_view salida) {
  size_t fin = salida.size();
  for (;;) {
    // The zero test keeps fin - 1 from wrapping round when the text is empty or starts with a line
    // break.
    const size_t corte = fin == 0 ? std::string_view::npos : salida.rfind('\n', fin - 1);
    const size_t ini = corte == std::string_view::npos ? 0 : corte + 1;
    std::string_view linea = salida.substr(ini, fin - ini);
    if (linea.ends_with('\r')) linea.remove_suffix(1);
    // With exceptions off, a line that is not JSON gives a discarded value, which is no object, so
    // the search moves on to the line before.
    const auto v = nlohmann::json::parse(utf8::recortar(linea), nullptr, false);
    if (v.is_object() && v.contains("type") && v["type"] == "result") {
      // A result marked as an error gives an empty answer and ends the search; earlier results are
      // not used in its place.
      if (v.contains("is_error") && v["is_error"] == true) return "";
      return v.contains("result") && v["result"].is_string() ? v["result"].get<std::string>() : "";
    }
    if (corte == std::string_view::npos) return "";
    fin = corte;
  }
}

// ---- Generation ----

Traza traza(const Plan& plan, const std::string& prompt) {
  Traza t;
  t.proveedor = plan.proveedor.texto();
  t.ruta = plan.programa;
  t.argv = plan.argv;
  t.cwd = texto(plan.cwd);
  // Just the names go into the trace, not the values, and sorting makes their order independent of
  // how the plan was built.
  for (const auto& [k, v] : plan.env) t.claves_env.push_back(k);
  std::sort(t.claves_env.begin(), t.claves_env.end());
  const std::string recortado = utf8::recortar(prompt);
  // The empty test is needed because an empty text is found in every argument. A match can also be
  // a coincidence: the prompt "exec" is found in a codex plan.
  t.prompt_en_argv = !recortado.empty() && std::any_of(plan.argv.begin(), plan.argv.end(), [&](const auto& a) {
    return a.find(recortado) != std::string::npos;
  });
  t.prompt_bytes = prompt.size();
  t.casa_marcada = t.cwd.find(MARCA) != std::string::npos;
  t.cercado = plan.cercado;
  return t;
}

nlohmann::ordered_json a_json(const Traza& t) {
  nlohmann::ordered_json j;
  j["proveedor"] = t.proveedor;
  j["ruta"] = t.ruta;
  j["argv"] = t.argv;
  j["cwd"] = t.cwd;
  j["claves_env"] = t.claves_env;
  j["prompt_en_argv"] = t.prompt_en_argv;
  j["prompt_bytes"] = t.prompt_bytes;
  j["casa_marcada"] = t.casa_marcada;
  j["entradas_en_casa"] = t.entradas_en_casa;
  // Written as null when there was no project folder to purge, so the key is present either way.
  j["rastro_purgado"] = t.rastro_purgado ? nlohmann::ordered_json(*t.rastro_purgado) : nlohmann::ordered_json();
  j["cercado"] = t.cercado;
  return j;
}

// Logs why a run gave no usable answer. The reason is the first line that is neither blank nor a
// permission message: from "\nx: Operation not permitted (os error 1)\nlogin needed" it takes
// "login needed". If no line qualifies, the reason stays empty.
void registrar_desenlace(std::string_view cli, std::optional<std::int32_t> status, bool agotado,
                         std::uint64_t caracteres, std::string_view motivo_crudo) {
  std::string motivo;
  std::string_view resto = motivo_crudo;
  while (motivo.empty()) {
    const size_t salto = resto.find('\n');
    std::string_view linea = resto.substr(0, salto);
    if (salto != std::string_view::npos && linea.ends_with('\r')) linea.remove_suffix(1);
    const std::string limpia = utf8::recortar(linea);
    if (!limpia.empty() && limpia.find(SIN_PERMISO) == std::string::npos) motivo = utf8::cortar(limpia, 160);
    if (salto == std::string_view::npos) break;
    resto.remove_prefix(salto + 1);
  }
  bitacora::evento(bitacora::Nivel::Aviso, "generacion_sin_respuesta",
                   {{"cli", bitacora::Texto{std::string(cli)}},
                    {"codigo", bitacora::Entero{status.value_or(-1)}},
                    {"techo_mordio", bitacora::Logico{agotado}},
                    {"caracteres", bitacora::Entero{static_cast<std::int64_t>(caracteres)}},
                    {"motivo", bitacora::Texto{motivo}}});
}

std::expected<Generacion, std::string> generar_con_imagenes(const std::string& bin, const std::string& ruta,
                                                            const std::string& prompt,
                                                            const std::vector<Imagen>& imagenes, std::uint64_t techo_ms,
                                                            const std::string& home,
                                                            std::shared_ptr<const std::atomic<bool>> cancelar) {
  // bin only selects the provider and labels the log; the program actually started is ruta.
  const auto proveedor = Proveedor::de_bin(bin);
  if (!proveedor) {
    return std::unexpected("'" + bin + "' no es un proveedor con contrato de aislamiento demostrado (claude|codex)");
  }
  // Held until the function ends, so the folder is removed on each return below and also when an
  // exception passes through.
  auto casa = Casa::nueva_en(padre_de_casas());
  if (!casa) return std::unexpected(casa.error());
  Plan p = plan(*proveedor, ruta, *casa, home, techo_ms);
  auto entrada = con_imagenes(p, prompt, imagenes);
  if (!entrada) return std::unexpected(entrada.error());
  // Taken after con_imagenes, which may have added arguments; earlier, the trace would show a
  // command that was not the one run.
  Traza t = traza(p, prompt);

  cli::PlanCli pedido{p.programa, p.argv, texto(p.cwd), p.env, entrada->first, p.techo_ms, std::move(cancelar)};
  auto corrida = cli::ejecutar_plan(pedido);
  if (!corrida) {
    // There is no exit code at this point, so the log shows -1.
    registrar_desenlace(bin, std::nullopt, false, 0, corrida.error());
    return std::unexpected(corrida.error());
  }
  cli::SalidaCli& s = *corrida;

  std::string respuesta;
  if (p.ultimo) {
    // Standard output is the fallback when the file is missing or not UTF-8. A file that exists
    // but is empty does not trigger it, and the answer stays empty.
    respuesta = leer_texto(*p.ultimo).value_or(s.stdout_);
  } else {
    // With images the plan was switched to stream-json, so the answer has to be picked out of the
    // stream; otherwise the output is the answer.
    respuesta = imagenes.empty() ? s.stdout_ : resultado_de_stream(s.stdout_);
  }
  std::string recortada = utf8::recortar(respuesta);

  // An aborted run is not logged. A missing or non-zero exit code or a blank answer is, but the
  // caller still gets a Generacion and must look at its status and text.
  if (!s.abortado && (!s.status || *s.status != 0 || recortada.empty())) {
    registrar_desenlace(bin, s.status, s.agotado, utf8::decodificar(respuesta).size(), s.error.value_or(s.stderr_));
  }

  // The files this module put there or asked for. A fenced codex run with one image expects
  // ultimo.txt, perfil.sb and imagen-1.png; whatever else is found counts as foreign.
  std::vector<fs::path> esperadas;
  if (p.ultimo) esperadas.push_back(*p.ultimo);
  if (p.cercado) esperadas.push_back(p.cwd / "perfil.sb");
  esperadas.insert(esperadas.end(), entrada->second.begin(), entrada->second.end());
  t.entradas_en_casa = casa->entradas_ajenas(esperadas);

  // Has to run while the folder still exists, since its real path cannot be resolved once it is
  // deleted. The check is made for codex too, and a purge that fails turns the whole call into an
  // error.
  auto purga = purgar_rastro(fs::path(home) / ".claude" / "projects", casa->ruta_real());
  if (!purga) return std::unexpected(purga.error());
  t.rastro_purgado = *purga;
  // s refers into corrida and is read above, so it is moved out only here.
  return Generacion{std::move(s), std::move(recortada), std::move(t)};
}

std::expected<nlohmann::ordered_json, std::string> dulvo_motor_generar(Registro& registro, const std::string& bin,
                                                                       const std::string& ruta,
                                                                       const std::string& prompt,
                                                                       std::uint64_t timeout_ms) {
  // Opened first, so that no program is started when the registry is unavailable.
  if (auto abierto = registro.abrir(); !abierto) return std::unexpected(abierto.error());
  const char* home = std::getenv("HOME");
  // An odd HOME is repaired here rather than ignored, and the temporary folder stands in when it
  // is unset.
  const std::string casa_dueno = home != nullptr ? utf8::reparar(home) : texto(tl::temporal_dir());
  const std::uint64_t techo = timeout_ms == 0 ? TECHO_POR_OMISION : timeout_ms;

  std::expected<Generacion, std::string> g;
  // Turns exceptions, such as those from filesystem or JSON calls, into an error result. By the
  // time it is caught, unwinding has already destroyed the Casa.
  try {
    g = generar_con_imagenes(bin, ruta, prompt, {}, techo, casa_dueno, nullptr);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("la generación no terminó: ") + e.what());
  }
  if (!g) return std::unexpected(g.error());

  // Without a timestamp only the registry entry is lost: the failure is logged and the answer
  // still goes back to the caller.
  if (auto ahora = registro.ahora(); !ahora) {
    bitacora::evento(bitacora::Nivel::Aviso, "motor_fallo_no_registrado", {{"motivo", bitacora::Texto{ahora.error()}}});
  } else {
    registro.registrar_generacion(bin, bin, g->salida, g->texto, *ahora);
  }
  nlohmann::ordered_json j;
  j["salida"] = cli::a_json(g->salida);
  j["texto"] = g->texto;
  j["traza"] = a_json(g->traza);
  return j;
}

}  // namespace aislado
