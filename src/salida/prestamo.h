// Plain copies of sealed media files lent to the channel child for one send (the child cannot open sealed files),
// and the content fingerprints that name them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace medio {

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string huella_hex(std::string_view bytes);
// The first 32 characters of `huella_hex` (128 bits).
std::string huella(std::string_view bytes);

// A plain copy lent to the channel child; releasing it deletes the copy (an error, such as the file being gone
// already, is ignored). Copies are named by content, so two live loans of the same content share one file: callers
// keep one loan at a time.
class Prestamo {
 public:
  explicit Prestamo(std::filesystem::path ruta) : ruta_(std::move(ruta)) {}
  ~Prestamo();
  Prestamo(Prestamo&& otro) noexcept : ruta_(std::move(otro.ruta_)) { otro.ruta_.clear(); }
  Prestamo& operator=(Prestamo&&) = delete;
  Prestamo(const Prestamo&) = delete;
  Prestamo& operator=(const Prestamo&) = delete;

  const std::filesystem::path& ruta() const { return ruta_; }

 private:
  std::filesystem::path ruta_;
};

// The loan folder `prestamo` of the data directory.
std::filesystem::path dir_prestamos();

// Opens the sealed file `ruta` of the container `medios` with `clave` and writes its plain content, owner-only, into
// the loan folder as "<huella>.bin". Failures: the container's read texts, "el medio <ruta> está vacío", "el medio
// <ruta> pesa más que el techo", the folder's and the write's texts (a copy written whose permissions then failed
// stays until the next start-up sweep).
std::expected<Prestamo, std::string> prestar_hasta(std::string_view ruta, std::string_view clave, std::uint64_t techo);

// Deletes every regular file of the loan folder, which only an earlier run can have left (it runs at start-up before
// any child): the number deleted. A missing folder gives 0; folders are left alone; a file that cannot be deleted is
// skipped and not counted. Failure: "prestamo: <system error>" when the folder cannot be listed or an entry read.
std::expected<std::uint64_t, std::string> barrer_prestamos();

}  // namespace medio
