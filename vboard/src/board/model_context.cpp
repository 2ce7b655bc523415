/*
 * Collects the ports through a lookup that yields null instead of throwing, so slot i keeps its
 * port, 2 being GPIOC.
 */
#include "board/model_context.h"

#include "periph/gpio.h"

namespace vboard {

std::array<GpioPort*, 5> ModelContext::gpio_ports() const {
  static constexpr std::string_view kNames[] = {"GPIOA", "GPIOB", "GPIOC", "GPIOD", "GPIOE"};
  std::array<GpioPort*, 5> ports{};
  for (std::size_t i = 0; i < ports.size(); ++i) ports[i] = dynamic_cast<GpioPort*>(models_.find(kNames[i]));
  return ports;
}

}  // namespace vboard
