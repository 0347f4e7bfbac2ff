/*
 * Holds two texts by value: what() gives the message, through a pointer good only while the
 * exception lives, and Detail() an optional second text.
 */
#pragma once
// The exception the OS wrappers throw.

#include <exception>
#include <string>

class OSException : public std::exception {
 public:
  explicit OSException(std::string message, std::string detail = std::string())
      : m_message(std::move(message)), m_detail(std::move(detail)) {}

  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& Detail() const { return m_detail; }

 private:
  std::string m_message;
  std::string m_detail;
};
