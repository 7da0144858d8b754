// The window's own texts that the logic writes and the window shows or compares against.
// They live here once, so a letter ё or an ellipsis (U+2026) cannot differ between the side
// that writes a word and the side that tests for it.
#pragma once

namespace tarvonel::texts {

// Service status words. The window marks a service as connected only on the exact word.
inline constexpr const char* kConnectedMasculine = "Подключён"; // Tracker, Webmaster, Direct, Disk
inline constexpr const char* kConnectedFeminine = "Подключена"; // Metrica, Wiki
inline constexpr const char* kNotChecked = "Не проверено";
inline constexpr const char* kChecking = "Проверка…";
inline constexpr const char* kConnecting = "Подключение…";
inline constexpr const char* kFailed = "Ошибка";
// The token check's word for Tracker and Wiki without settings.
inline constexpr const char* kNotConfiguredMasculine = "Не настроен";
inline constexpr const char* kNotConfiguredFeminine = "Не настроена";

// Defaults of the window's properties.
inline constexpr const char* kInitialStatus = "Выберите сервис и сохраните подключение";
inline constexpr const char* kAgentChecking = "Проверяем…";
inline constexpr const char* kDefaultProfile = "default";

// What the OAuth block shows while a request runs; the window writes these itself before it
// raises the callback, and the handler writes them again.
inline constexpr const char* kOAuthOpening = "Открываем страницу Яндекс OAuth…";
inline constexpr const char* kOAuthSaving = "Сохраняем настройки и Client secret…";
inline constexpr const char* kOAuthExchanging = "Обмениваем код на OAuth-токен…";

// Status lines of the handlers and their results.
inline constexpr const char* kTrackerSaved = "Настройки Tracker сохранены.";
inline constexpr const char* kDirectSaved = "Настройки Директа сохранены.";
inline constexpr const char* kWikiSaved = "Настройки Вики сохранены.";
inline constexpr const char* kErrorPrefix = "Ошибка: ";
inline constexpr const char* kDirectPrefix = "Директ: ";
inline constexpr const char* kWikiPrefix = "Вики: ";
inline constexpr const char* kMetricaPrefix = "Метрика: ";
inline constexpr const char* kWebmasterPrefix = "Вебмастер: ";
inline constexpr const char* kDiskPrefix = "Диск: ";
inline constexpr const char* kTrackerFailedPrefix = "Не удалось подключиться: ";
inline constexpr const char* kOAuthPrefix = "OAuth: ";
inline constexpr const char* kMcpPrefix = "MCP: ";
inline constexpr const char* kProfilePrefix = "Профиль: ";

inline constexpr const char* kCheckingTracker = "Проверяем токен через API Tracker…";
inline constexpr const char* kCheckingDirect = "Проверяем аккаунт Яндекс Директа…";
inline constexpr const char* kCheckingWiki = "Проверяем доступ к Яндекс Вики…";
inline constexpr const char* kCheckingMetrica = "Проверяем доступ к счётчикам Метрики…";
inline constexpr const char* kCheckingWebmaster = "Проверяем список сайтов Вебмастера…";
inline constexpr const char* kCheckingDisk = "Проверяем доступ к Яндекс Диску…";
inline constexpr const char* kCheckingToken = "Проверяем единый OAuth-токен во всех API…";
inline constexpr const char* kNoToken = "OAuth: сначала подключите аккаунт для этого профиля.";
inline constexpr const char* kOAuthStartStatus = "Открываем страницу подтверждения Яндекс OAuth…";

inline constexpr const char* kOAuthStarted = "Вставьте код подтверждения из открывшейся страницы.";
inline constexpr const char* kOAuthStartedStatus =
    "Разрешите доступ в браузере и вставьте полученный код.";
inline constexpr const char* kOAuthNotStartedPrefix = "Авторизация не запущена: ";
inline constexpr const char* kOAuthFinished = "Аккаунт успешно подключён.";
inline constexpr const char* kOAuthFinishedStatus =
    "OAuth завершён. Единый токен профиля сохранён в Keychain.";
inline constexpr const char* kOAuthNoTokenPrefix = "Не удалось получить токен: ";
inline constexpr const char* kOAuthAppSaved = "Client ID и Client secret успешно сохранены.";
inline constexpr const char* kOAuthAppSavedStatus = "Настройки OAuth-приложения сохранены.";
inline constexpr const char* kOAuthNotSavedPrefix = "Не удалось сохранить: ";

inline constexpr const char* kWebsiteFailedPrefix = "Не удалось открыть сайт: ";
inline constexpr const char* kOAuthSiteFailedPrefix = "Не удалось открыть Яндекс OAuth: ";

inline constexpr const char* kProfileOpened = "Открыт профиль '{}'.";
inline constexpr const char* kProfileCreated =
    "Создан новый профиль '{}'. Настройте OAuth-приложение и подключите аккаунт.";

// An exception that is neither an error value nor a standard exception.
inline constexpr const char* kUnexpectedError = "непредвиденная ошибка";
// A background action whose thread could not be started.
inline constexpr const char* kJobNotStarted = "не удалось запустить фоновую задачу";

// Registration state of the two command-line clients.
inline constexpr const char* kAgentBadProfile = "Некорректное имя профиля";
inline constexpr const char* kCodexNotFound = "Команда codex не найдена в PATH";
inline constexpr const char* kClaudeNotFound = "Claude Code не найден";
// The program was found and started but did not answer in time.
inline constexpr const char* kCodexNoAnswer = "Codex не отвечает";
inline constexpr const char* kClaudeNoAnswer = "Claude Code не отвечает";
inline constexpr const char* kAgentNotConnected = "Пока не подключён";
inline constexpr const char* kAgentConnectedAs = "Подключён как "; // the server name follows

} // namespace tarvonel::texts
