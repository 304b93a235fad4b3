// A reader of the encrypted store that shares no code with the program: SQLCipher's own API, the key read from
// standard input. Prints the first column of each row of one query, one per line, for the end-to-end tests.
//
//   lector_sqlcipher <store file> <query>  < key
#include <sqlite3.h>

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "uso: lector_sqlcipher <base> <consulta>  < clave\n";
    return 2;
  }
  std::string clave(std::istreambuf_iterator<char>(std::cin), {});
  while (!clave.empty() && (clave.back() == '\n' || clave.back() == '\r')) clave.pop_back();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_key(db, clave.data(), static_cast<int>(clave.size())) != SQLITE_OK) {
    std::cerr << "no se pudo abrir: " << sqlite3_errmsg(db) << "\n";
    sqlite3_close(db);
    return 1;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, argv[2], -1, &st, nullptr) != SQLITE_OK) {
    std::cerr << "consulta: " << sqlite3_errmsg(db) << "\n";
    sqlite3_close(db);
    return 1;
  }
  int paso = SQLITE_ROW;
  while ((paso = sqlite3_step(st)) == SQLITE_ROW) {
    const auto* texto = sqlite3_column_text(st, 0);
    std::cout << (texto != nullptr ? reinterpret_cast<const char*>(texto) : "") << "\n";
  }
  const bool bien = paso == SQLITE_DONE;
  if (!bien) std::cerr << "lectura: " << sqlite3_errmsg(db) << "\n";
  sqlite3_finalize(st);
  sqlite3_close(db);
  return bien ? 0 : 1;
}
